import type { EventEmitter } from './EventEmitter';

/**
 * Records as JavaScript sees them. 64-bit integers (sizes, timestamps,
 * checksums) travel as decimal strings, because a number cannot hold them
 * exactly: "18446744073709551615" is a valid size. Coming from JavaScript, such
 * a string is read as C++'s std::stoull reads base 10 (leading white space and
 * a sign are accepted, anything after the digits is ignored); text that is not
 * a number throws Error("stoull").
 */
export type UInt64 = string;

/**
 * A GUID: 36 lower-case hexadecimal characters, 8-4-4-4-12. Coming from
 * JavaScript, upper case, surrounding braces and dashes anywhere are accepted;
 * any other text is taken as the nil GUID "00000000-0000-0000-0000-000000000000".
 */
export type Guid = string;

/**
 * An operating system's name. Anything else throws Error("Invalid stringified
 * type!"), the empty string Error("Stringified type cannot be empty!").
 * ("ANDRO1D" has the digit one.)
 */
export type OS = 'UNKNOWN' | 'WINDOWS' | 'ANDRO1D' | 'I' | 'MAC';

/** The delivery state of a text or file announcement; checked as OS names are. */
export type StatusType =
  | 'UNKNOWN' | 'TYPING' | 'RECORDING' | 'SENDING' | 'SENT' | 'DELIVERED' | 'READ' | 'FAILED' | 'CLEAR';

/** SEND on the sending end (and for local copies), RECEIVE on the receiving end. */
export type ProgressType = 'UNKNOWN' | 'SEND' | 'RECEIVE' | 'CHECKSUM';

/** A peer: the other side of an exchange, or this machine ("GetPeerSelf"). */
export interface Peer {
  /** IPv4 address, dotted. */
  mIp: string;
  mName: string;
  mOnline: boolean;
  mOs: OS;
}

/** A text message as it went out or came in. Only ever goes to JavaScript. */
export interface Text {
  mGuid: Guid;
  mText: string;
  /** Milliseconds since the epoch. */
  mTimestamp: UInt64;
}

/** The announcement of a file. */
export interface FileInfo {
  mGuid: Guid;
  /** The file's path on the announcing machine. */
  mPath: string;
  /** Bytes; "0" when the announced path had no readable file. */
  mSize: UInt64;
  mTimestamp: UInt64;
  /** Null when there is none; coming from JavaScript it may also be left out. */
  mChecksum?: UInt64 | null;
}

/** The status of an earlier text or file announcement, named by its GUID. */
export interface Status {
  mGuid: Guid;
  mType: StatusType;
}

/** Only ever goes to JavaScript. */
export interface ErrorRecord {
  mMessage: string;
}

/** How far a file transfer has come. Only ever goes to JavaScript. */
export interface Progress {
  /** The GUID of the file announcement. */
  mGuid: Guid;
  mType: ProgressType;
  /** Bytes done. */
  mCurrent: number;
  /** Bytes in all. */
  mTotal: number;
  /** mCurrent / mTotal * 100; exactly 100 when the transfer is complete. */
  mPercentage: number;
}

/** One IPv4 address of a network interface. Only ever goes to JavaScript. */
export interface NIC {
  mIp: string;
  mMask: string;
  mName: string;
}

export interface TextEvent {
  peer: Peer;
  text: Text;
}

export interface FileInfoEvent {
  peer: Peer;
  fileInfo: FileInfo;
}

export interface ProgressEvent {
  peer: Peer;
  progress: Progress;
}

export interface StatusEvent {
  peer: Peer;
  status: Status;
}

export interface PeerEvent {
  peer: Peer;
}

export interface ErrorEvent {
  error: ErrorRecord;
}

/** How conversations with one peer address are protected. Only ever goes to JavaScript. */
export interface PeerSecurity {
  mIp: string;
  /** The peer has spoken TLS with this machine: plaintext from or to its address is refused. */
  mEncrypted: boolean;
  /** The user compared the codes out of band and marked the peer verified. */
  mVerified: boolean;
  /** SHA-256 of the peer's public key, 64 lower-case hex digits; "" while none is known. */
  mFingerprint: string;
  /** The fingerprint's short form: six groups of five digits; "" while none is known. */
  mCode: string;
}

/**
 * A conversation at the address of a peer known by its key came with another
 * key, or in plaintext (seenFingerprint ""), and was refused. At most one
 * event per address and key every 10 s.
 */
export interface PeerIdentityChangedEvent {
  known: PeerSecurity;
  seenFingerprint: string;
}

/**
 * "ReactNativeParvelModule": the transfer engine. Getting the module builds
 * the engine (its UDP ports 32404 and 32405 and TCP port 32406 are bound; a
 * port already taken makes the registry throw, e.g. "bind: Address already in
 * use"). Nothing goes over the network before "Start".
 *
 * Every method is synchronous. A missing argument throws Error("Expected
 * argument in position N to be passed"), an argument of the wrong kind a
 * TypeError, before anything reaches the engine; extra arguments are ignored.
 * Sends return as soon as the connection has been started: the outcome shows
 * only in events. Events are delivered on the JavaScript thread, later, never
 * inside the call that raised them, and only to listeners subscribed at the
 * time; one object per event, with its keys in the order shown.
 */
export interface Spec {
  /**
   * Runs the engine. While it runs, the process stays alive. A second call
   * while it runs does nothing. After "Stop" the engine never runs again.
   */
  Start(): void;
  /** Stops the engine for good and waits for it; the process may then end. Fine before "Start" and twice. */
  Stop(): void;
  /** The machine's IPv4 interfaces that are up, now; an empty array when there are none. */
  GetNICs(): NIC[];
  /**
   * Tests the address as a possible peer; "OnPeerAdd" follows if one answers.
   * An address outside this machine's subnets raises "OnError" ("The candidate
   * with the IP '<ip>' is from another subnetwork!") and is asked once, but not
   * kept for the periodic retests. A candidate that never answers is forgotten
   * after three tests, a minute apart. Text that is no IPv4 address throws.
   */
  AddCandidate(ip: string): void;
  /** Adds the peer ("OnPeerAdd") or updates the one with its address ("OnPeerUpdate"), then tests it again. */
  RefreshPeerStatus(peer: Peer): void;
  /** This machine's own description, as other peers are told it. */
  GetPeerSelf(): Peer;
  /** Renames this machine and tells every known peer. */
  SetName(name: string): void;
  /** Changes this machine's online flag and tells every known peer. */
  SetOnline(online: boolean): void;
  /**
   * Sends a text; answers the record that went out (its GUID names it in later
   * status events). The sender then sees "OnSendText" and statuses SENDING,
   * SENT and, from the receiver, DELIVERED; the receiver sees "OnReceiveText".
   * A text that cannot be delivered (the address refuses, does not answer, or
   * answers with an error, e.g. because it does not know this machine) ends
   * with the status FAILED for its GUID instead, once; its peer is the one at
   * that address, or { mIp, mName: "", mOnline: false, mOs: "UNKNOWN" } when
   * the address is no known peer.
   */
  SendText(ip: string, text: string): Text;
  /**
   * Announces the local file at the path (read for its size now; "0" when
   * there is none); answers the announcement. Only announced files are ever
   * served to a request. An announcement that cannot be delivered ends with
   * FAILED for its GUID, as a text does. A path holding NUL throws.
   */
  SendFileInfo(ip: string, path: string): FileInfo;
  /**
   * Asks the announcing peer for the file and writes it to receiverPath on
   * this machine, resuming after the bytes already there. Progress events
   * follow on both ends. A receiverPath holding NUL throws.
   */
  SendFileRequest(ip: string, receiverPath: string, fileInfo: FileInfo): void;
  /** Cancels the transfer of that announcement's GUID; an unknown GUID does nothing. */
  CancelFileTransfer(guid: Guid): void;
  /** One discovery broadcast now (they also go out every 5 s while running). */
  Broadcast(): void;
  /**
   * Tells the peer a status of one of its messages (e.g. READ). A status that
   * cannot be delivered raises FAILED for the status's GUID, which is the GUID
   * of the message it was about (one of the peer's, not one of this machine's).
   */
  UpdateMessageStatus(ip: string, status: Status): void;

  readonly OnSendText: EventEmitter<TextEvent>;
  readonly OnSendFileInfo: EventEmitter<FileInfoEvent>;
  readonly OnSendProgressFile: EventEmitter<ProgressEvent>;
  readonly OnReceiveText: EventEmitter<TextEvent>;
  readonly OnReceiveFileInfo: EventEmitter<FileInfoEvent>;
  readonly OnReceiveProgressFile: EventEmitter<ProgressEvent>;
  readonly OnChangeMessageStatus: EventEmitter<StatusEvent>;
  readonly OnPeerAdd: EventEmitter<PeerEvent>;
  readonly OnPeerUpdate: EventEmitter<PeerEvent>;
  readonly OnError: EventEmitter<ErrorEvent>;

  /**
   * Encryption is on when the environment names the folder of this machine's
   * identity (PARVEL_CONFIG) when the module is got; plaintext is refused
   * altogether when PARVEL_REQUIRE_ENCRYPTION is "1". Peers are then spoken
   * to over TLS on TCP port 32407; a peer that never answered there, in
   * plaintext (unless refused).
   */
  /** SHA-256 of this machine's public key in hex; "" while encryption is off. */
  GetFingerprint(): string;
  /** Its short form, six groups of five digits, to compare out of band; "" while encryption is off. */
  GetFingerprintCode(): string;
  GetPeerSecurity(ip: string): PeerSecurity;
  /** Marks the address's known key verified; false when it has none. Throws when the store cannot be written. */
  MarkPeerVerified(ip: string): boolean;
  /** Forgets the address's key: the next key seen there is trusted on first use. False when none was known. */
  ForgetPeer(ip: string): boolean;
  readonly OnPeerIdentityChanged: EventEmitter<PeerIdentityChangedEvent>;
}
