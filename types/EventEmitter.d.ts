/** What subscribing to a native module's event returns. */
export interface EventSubscription {
  /** Unsubscribes; calling it again does nothing. */
  remove(): void;
}

/**
 * A native module's event: call it with a listener to subscribe. Listeners run
 * on the JavaScript thread, never inside the call that raised the event, and
 * only for events raised while they are subscribed.
 */
export type EventEmitter<T> = (listener: (event: T) => void) => EventSubscription;
