// What the native host gives a bundle: the registries on globalThis and the
// native modules they hand out. Each module's declarations live in a file of
// their own; NativeModules maps module names to them.

import type { Spec as NativeFileSystemModule } from './NativeFileSystemModule';
import type { Spec as NativeParvelModule } from './NativeParvelModule';
import type { Spec as NativeStorageModule } from './NativeStorageModule';
import type { Spec as NativeUtilityModule } from './NativeUtilityModule';

export type { EventEmitter, EventSubscription } from './EventEmitter';
export type { Spec as NativeFileSystemModule } from './NativeFileSystemModule';
export type {
  ErrorEvent, ErrorRecord, FileInfo, FileInfoEvent, Guid, NIC, OS, Peer, PeerEvent, Progress, ProgressEvent,
  ProgressType, Spec as NativeParvelModule, Status, StatusEvent, StatusType, Text, TextEvent, UInt64,
} from './NativeParvelModule';
export type {
  TransferEnd, TransferEndEvent, TransferEndReason, Verification,
} from './NativeParvelModule';
export type { Spec as NativeStorageModule } from './NativeStorageModule';
export type { Notification, NotificationAction, Spec as NativeUtilityModule } from './NativeUtilityModule';

/** Every native module by the name it is registered under. */
export interface NativeModules {
  ReactNativeFileSystemModule: NativeFileSystemModule;
  ReactNativeStorageModule: NativeStorageModule;
  ReactNativeParvelModule: NativeParvelModule;
  ReactNativeUtilityModule: NativeUtilityModule;
}

export interface TurboModuleRegistry {
  /** The module, created on first use and the same object afterwards; null for an unknown name. */
  get<Name extends keyof NativeModules>(name: Name): NativeModules[Name] | null;
  get(name: string): object | null;
  /** As get, but an unknown name throws. */
  getEnforcing<Name extends keyof NativeModules>(name: Name): NativeModules[Name];
  getEnforcing(name: string): object;
}

/** The launcher starts the application "parvel" with empty initial properties. */
export type Runnable = (initialProps: Record<string, unknown>) => unknown;

export interface AppRegistry {
  /** Registers (or replaces) the entry of an application; returns its name. */
  registerRunnable(appKey: string, run: Runnable): string;
  getAppKeys(): string[];
  getRunnable(appKey: string): Runnable | null;
  /** Throws when no application of that name is registered. */
  runApplication(appKey: string, initialProps: Record<string, unknown>): unknown;
}

declare global {
  var TurboModuleRegistry: TurboModuleRegistry;
  var AppRegistry: AppRegistry;
}
