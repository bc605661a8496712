/**
 * "ReactNativeStorageModule": small persistent key-value databases. Each
 * database lives in memory and is written whole to the file `folder/name`
 * after every change; a failed write is logged and leaves the old file as it
 * was. Calls on a database that was never registered (or was removed) log
 * "Database '<name>' is not valid!" and do nothing.
 */
export interface Spec {
  /**
   * Registers the database and loads its file if there is one; registering
   * again re-reads the file. Throws an Error for a name that is not a plain
   * file name (empty, ".", "..", or holding "/" or NUL) and for a folder
   * holding NUL.
   */
  createDatabase(folder: string, name: string): void;
  /** Deletes the file and forgets the database. */
  removeDatabase(name: string): void;
  /** The value stored under the key; null when there is none or the database is not registered. */
  getItem(name: string, key: string): string | null;
  /** Stores the value under the key, replacing an old one, and writes the file. */
  setItem(name: string, key: string, value: string): void;
  /** Removes the key (an absent one is fine) and writes the file. */
  removeItem(name: string, key: string): void;
}
