export { ReleasePreview, type ReleasePreviewProps } from "./ReleasePreview";
