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
  /** Never raised on this platform. */
  readonly OnNotificationEvent: EventEmitter<unknown>;
}
