// Cover art: the picked image cut to its central square and drawn at 1000 × 1000 as a WebP data
// address. A web view that cannot write WebP hands back PNG, which every reader of covers accepts.
export const COVER_SIZE = 1000;
export const COVER_QUALITY = 0.86;
export const COVER_TYPES = "image/png,image/jpeg,image/webp";

export interface SquareCut {
  sx: number;
  sy: number;
  side: number;
}

export function centralSquare(width: number, height: number): SquareCut {
  const side = Math.min(width, height);
  return { sx: (width - side) / 2, sy: (height - side) / 2, side };
}

async function decodeImage(file: Blob): Promise<ImageBitmap | HTMLImageElement> {
  if (typeof createImageBitmap === "function") return createImageBitmap(file);
  const address = URL.createObjectURL(file);
  try {
    const image = new Image();
    image.src = address;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(address);
  }
}

// Fails when the file cannot be decoded or drawn.
export async function coverDataUrl(file: Blob): Promise<string> {
  const image = await decodeImage(file);
  const width = "naturalWidth" in image ? image.naturalWidth : image.width;
  const height = "naturalHeight" in image ? image.naturalHeight : image.height;
  if (!(width > 0 && height > 0)) throw new Error("The image has no size.");
  const canvas = document.createElement("canvas");
  canvas.width = COVER_SIZE;
  canvas.height = COVER_SIZE;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No canvas to draw the cover on.");
  const { sx, sy, side } = centralSquare(width, height);
  context.drawImage(image, sx, sy, side, side, 0, 0, COVER_SIZE, COVER_SIZE);
  if ("close" in image) image.close();
  const address = canvas.toDataURL("image/webp", COVER_QUALITY);
  if (!address.startsWith("data:image/")) throw new Error("The cover could not be encoded.");
  return address;
}
