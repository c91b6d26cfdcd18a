export { SongExportDialog, type SongExportDialogProps } from "./SongExportDialog";
export { newest_set_path, ExportSongTile } from "./ExportSongTile";
