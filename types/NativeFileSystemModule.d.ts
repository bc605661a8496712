/**
 * "ReactNativeFileSystemModule". Methods marked "refuses" always throw an Error
 * with the quoted text, synchronously: no promise is returned.
 */
export interface Spec {
  /** Whether something is at the path (links followed). Throws only when the status cannot be read. */
  exists(path: string): boolean;
  /** The size of the regular file at the path in bytes, as decimal text; throws for a missing file or a folder. */
  file_size(path: string): string;
  /** Refuses: "Use Image.getSize(...) instead!" */
  GetImageSize(path: string): Promise<{ width: number; height: number }>;
  /** Refuses: "Get WINDOWS KnownFolderDownloads!" */
  GetWindowsKnownFolderDownloads(): Promise<string>;
  /** Refuses: "Get WINDOWS AppLocalFolder!" */
  GetWindowsAppLocalFolder(): Promise<string>;
  /** Refuses: "Not implemented!" */
  ShowInFileExplorer(path: string): void;
}
