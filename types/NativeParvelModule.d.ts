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
 * any other text throws Error('The text "<text>" is not a GUID!'), the text
 * quoted and escaped. The nil GUID
 * "00000000-0000-0000-0000-000000000000" is accepted as text.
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
  | 'UNKNOWN' | 'TYPING' | 'RECORDING' | 'SENDING' | 'SENT' | 'DELIVERED' | 'READ' | 'FAILED' | 'CLEAR'
  | 'VERIFIED' | 'MISMATCH';

/**
 * SEND on the sending end (and for local copies), RECEIVE on the receiving end;
 * CHECKSUM on the sending end while the file is hashed before its announcement
 * goes out ("preparing": mCurrent is the bytes hashed so far).
 */
export type ProgressType = 'UNKNOWN' | 'SEND' | 'RECEIVE' | 'CHECKSUM';

/** A peer: the other side of an exchange, or this machine ("GetPeerSelf"). */
export interface Peer {
  /** IPv4 address, dotted. */
  mIp: string;
  mName: string;
  mOnline: boolean;
  mOs: OS;
  /**
   * The device's identity: the SHA-256 of its key, 64 lower-case hex digits, as this machine knows it; null for a
   * peer that does not encrypt (known by its address alone). Present on every record the engine hands out; ignored when given.
   */
  mFingerprint?: string | null;
  /**
   * Every address the device is known at, `mIp` first (just `[mIp]` for a peer that does not encrypt). Present on
   * every record the engine hands out; ignored when given.
   */
  mAddresses?: string[];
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

/**
 * The name of an error of the file protocol, the same for this machine's own
 * errors and for those a peer answered with (peers send only the text):
 * TRANSFER_UNKNOWN (no such request or offer), CANCELLED_BY_RECEIVER,
 * WITHDRAWN_BY_SENDER, WRONG_ADDRESS, OTHER_CONNECTION, REQUEST_REPLACED,
 * PEER_UNKNOWN, FILE_MISSING, ALREADY_TRANSFERRED, SYMBOLIC_LINK,
 * CHECKSUM_MISMATCH, CHECK_FAILED, OFFSET_BEYOND_END, SIZE_EXCEEDED,
 * WRITE_FAILED, READ_FAILED, CONNECTION_LOST; "" for any other error.
 */
export type ErrorCode = string;

/** Only ever goes to JavaScript. */
export interface ErrorRecord {
  mMessage: string;
  /** The error's name (see ErrorCode); "" when it has none. */
  mCode: ErrorCode;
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
 * key, or in plaintext (seenFingerprint ""). Plaintext is refused. Another key
 * is another device, which holds the address from then on (`known` is the
 * device known there before, `known.mIp` the address); a conversation this
 * machine started for the known device is refused, one the other device
 * started goes on as that device's. At most one event per address and key
 * every 10 s.
 */
export interface PeerIdentityChangedEvent {
  known: PeerSecurity;
  seenFingerprint: string;
}

/**
 * Why a file transfer (or an offer that was never taken) ended, as seen from
 * this end:
 * - COMPLETE: every byte is here (receiving end) or acknowledged by the
 *   receiver (sending end; see Verification for when it waits for the
 *   receiver's check). A checksum mismatch is never COMPLETE: it ends FAILED
 *   with mVerification 'MISMATCH' (on the sending end too, when told).
 * - DECLINED: the receiver declined the offer ("DeclineFileInfo"); both ends.
 * - CANCELLED: this machine cancelled it ("CancelFileTransfer").
 * - CANCELLED_BY_PEER: the receiver cancelled it (seen on the sending end).
 * - REVOKED: the sender cancelled it, withdrawing the offer (seen on the
 *   receiving end); no byte of it is served any more.
 * - FAILED: anything else: an error on either end (mMessage says which, e.g.
 *   "Could not write the file '…'!"), a lost connection, a checksum mismatch.
 */
export type TransferEndReason = 'COMPLETE' | 'DECLINED' | 'CANCELLED' | 'CANCELLED_BY_PEER' | 'REVOKED' | 'FAILED';

/**
 * The outcome of the checksum check on the receiving end: VERIFIED (the bytes
 * hash to the announced XXH3-64), MISMATCH (they do not), UNVERIFIED (the
 * announcement carried no checksum, or the transfer did not complete). The
 * sending end learns the receiver's check from a peer that speaks TLS with
 * this machine: it raises its end when the receiver tells it, COMPLETE with
 * VERIFIED or FAILED with MISMATCH (mCode CHECKSUM_MISMATCH). A peer in
 * plaintext cannot tell: its end is COMPLETE and UNVERIFIED once every byte is
 * acknowledged, as is the end of an encrypted peer that has not told within
 * 10 s plus the time the file takes to read at 64 MiB/s.
 */
export type Verification = 'VERIFIED' | 'MISMATCH' | 'UNVERIFIED';

/** How a transfer ended. Only ever goes to JavaScript. */
export interface TransferEnd {
  /** The GUID of the file announcement. */
  mGuid: Guid;
  /** SEND on the end that offered the file, RECEIVE on the end that asked for it. */
  mType: 'SEND' | 'RECEIVE';
  mReason: TransferEndReason;
  mVerification: Verification;
  /** The error's text for FAILED (this end's or the peer's); empty otherwise. */
  mMessage: string;
  /**
   * The error's name for FAILED (CHECKSUM_MISMATCH for a mismatch),
   * CANCELLED_BY_RECEIVER for CANCELLED_BY_PEER, WITHDRAWN_BY_SENDER for
   * REVOKED; "" otherwise.
   */
  mCode: ErrorCode;
}

export interface TransferEndEvent {
  peer: Peer;
  end: TransferEnd;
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
  /**
   * Stops the engine for good and waits for it; the process may then end.
   * Fine before "Start" and twice. A running engine first tells every known
   * peer that it goes offline (its own description with mOnline false) and
   * waits for those messages at most one second.
   */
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
   *
   * Returns at once, before the file is hashed: the answered record has
   * mChecksum null. The file's XXH3-64 is then computed off the JavaScript
   * thread ("preparing": "OnSendProgressFile" events of type CHECKSUM, with
   * mCurrent the bytes hashed so far), and only then does the announcement go
   * out, with the checksum filled: "OnSendFileInfo" carries the record as it
   * went out, and SENDING, SENT, DELIVERED follow. A file that cannot be read
   * whole is announced without a checksum. The offer is served from the
   * moment the call returns.
   */
  SendFileInfo(ip: string, path: string): FileInfo;
  /**
   * The last modification time of the file at the path, in milliseconds since
   * the epoch, for an application that keeps its offers across a restart
   * (see "ServeFileInfo"). Throws Error when there is no file at the path.
   */
  GetFileModified(path: string): UInt64;
  /**
   * Serves again an offer made to the peer at ip before a restart (nothing is
   * sent: the peer already has the announcement; its "SendFileRequest" is then
   * answered). modified is the file's modification time when it was offered
   * ("GetFileModified"). Throws Error("The file '<path>' changed since it was
   * offered!") when the file's size or modification time differ, or it is gone.
   */
  ServeFileInfo(ip: string, fileInfo: FileInfo, modified: UInt64): void;
  /**
   * Announces again, under its original GUID and timestamp, an offer that
   * could not be delivered (an application's queue for offline peers), and
   * serves it; checks the file as "ServeFileInfo" does and throws the same
   * way. A null mChecksum is computed first, as "SendFileInfo" does; a given
   * one is sent as it is. Events as for "SendFileInfo".
   */
  ResendFileInfo(ip: string, fileInfo: FileInfo, modified: UInt64): void;
  /**
   * Sends a text again under its original GUID and timestamp (an
   * application's queue for offline peers); events as for "SendText". The
   * receiving engine passes the repeat on as a new "OnReceiveText": dropping a
   * GUID it already has is the receiving application's part.
   */
  ResendText(ip: string, text: Text): void;
  /**
   * Declines an offer received from the peer at ip: tells the sender (a
   * status CLEAR on the announcement's GUID) and raises "OnTransferEnd"
   * DECLINED here; the sender sees "OnTransferEnd" DECLINED.
   */
  DeclineFileInfo(ip: string, guid: Guid): void;
  /**
   * Asks the announcing peer for the file and writes it to receiverPath on
   * this machine, resuming after the bytes already there. Progress events
   * follow on both ends. A receiverPath holding NUL throws.
   */
  SendFileRequest(ip: string, receiverPath: string, fileInfo: FileInfo): void;
  /**
   * Cancels the transfer of that announcement's GUID and tells the other end,
   * which sees "OnTransferEnd" at once: CANCELLED_BY_PEER on the sending end,
   * REVOKED on the receiving end. On the end that offered the file this also
   * withdraws the offer: no byte of it is served afterwards (a later request
   * is answered with an error). This end sees "OnTransferEnd" CANCELLED, and
   * no "OnError" for the transfer it cancelled. An unknown GUID does nothing.
   */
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
  /**
   * The short code of a fingerprint (64 lower-case hex digits), as GetFingerprintCode gives this machine's: the
   * code of a key that was refused (OnPeerIdentityChanged's seenFingerprint) can be compared before it is
   * accepted. "" for a text that is no fingerprint.
   */
  GetCodeOfFingerprint(fingerprint: string): string;
  /** Marks the address's known key verified; false when it has none. Throws when the store cannot be written. */
  MarkPeerVerified(ip: string): boolean;
  /** Forgets the address's key: the next key seen there is trusted on first use. False when none was known. */
  ForgetPeer(ip: string): boolean;
  readonly OnPeerIdentityChanged: EventEmitter<PeerIdentityChangedEvent>;
  /**
   * Once per transfer and end: the transfer of that announcement's GUID ended,
   * and why. Also raised for an offer that was declined or withdrawn before
   * any byte moved. A peer that does not signal ends (an older one) leaves a
   * transfer without this event when it cancels; "OnError" still reports
   * errors as before, except for the transfer this end cancelled itself.
   */
  readonly OnTransferEnd: EventEmitter<TransferEndEvent>;
}
