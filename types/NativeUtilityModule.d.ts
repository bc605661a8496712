import type { EventEmitter } from './EventEmitter';

export interface NotificationAction {
  title: string;
}

export interface Notification {
  /** Absent, undefined or null: no id. */
  id?: string | null;
  title: string;
  subtitle: string;
  body: string;
  context: string;
  tag: string;
  actions: NotificationAction[];
}

/** Who holds the other end of a connected local (Unix domain) socket, as the kernel recorded it at connect time. */
export interface PeerCredentials {
  pid: number;
  uid: number;
  gid: number;
}

/** This machine's identity: the self-signed certificate peers see, its private key, the key's fingerprint and short code. */
export interface Identity {
  certificatePem: string;
  keyPem: string;
  /** SHA-256 of the public key, lower-case hex. */
  fingerprint: string;
  /** Six groups of five digits, as GetFingerprintCode answers. */
  code: string;
}

/** "ReactNativeUtilityModule". Methods marked "refuses" always throw an Error with the quoted text. */
export interface Spec {
  /** Refuses: "Listen for the 'change' events!" */
  IsAppInForeground(): boolean;
  /** Refuses: "This is for windows only!" */
  BringAppInForeground(): void;
  /** Refuses: "Mobiles don't have mouse buttons!" */
  IsMouseButtonDown(button: string): boolean;
  /** Writes the message to the log file as it is. */
  Trace(message: string): void;
  /** Checks the notification's fields, then refuses: "Use the framework's notification package instead!" */
  DisplayNotification(notification: Notification): string;
  /** Refuses: "Use the framework's notification package instead!" */
  CancelNotification(id: string): void;
  /**
   * The credentials of the process at the other end of the Unix domain socket with descriptor `fd`
   * (SO_PEERCRED). Throws an Error naming the descriptor and the system's reason when it is not such a socket.
   */
  GetPeerCredentials(fd: number): PeerCredentials;
  /**
   * The identity kept in `folder` (a data folder: `identity.key`, `identity.crt`), made there when there is none,
   * without starting an engine. The key is answered in memory only. Throws "GetIdentity: …" naming a file that
   * cannot be used (it is never replaced).
   */
  GetIdentity(folder: string): Identity;
  /** Never raised on this platform. */
  readonly OnNotificationEvent: EventEmitter<unknown>;
}
