// The event bus between the UI's parts, typed by event: a misspelt name or a wrong payload
// fails the type check.
import type { DragDropPayload, HostEvent, MediaMatch } from '../bridge/protocol';

/** The bus's events and their payloads. */
export interface PluginEvents {
  /** The caret's offset, as just stored or restored. */
  cursorChange: number;
  /** The media references found in the lines in view. */
  mediaMatches: MediaMatch[];
  /** Files dropped onto the window, as the host reported them. */
  drop: HostEvent<DragDropPayload>;
  /** The note is about to be saved: what is kept beside it is stored now. */
  autosave: undefined;
}

export type PluginEventName = keyof PluginEvents;

export type Listener<E extends PluginEventName = PluginEventName> = (payload: PluginEvents[E]) => void;

/** An event's payload as emit takes it: none for an event that carries nothing. */
export type PayloadArgs<E extends PluginEventName> = PluginEvents[E] extends undefined ? [] : [payload: PluginEvents[E]];

export interface EventBus {
  /** Calls the listeners synchronously, in subscription order. */
  emit<E extends PluginEventName>(name: E, ...payload: PayloadArgs<E>): void;
  on<E extends PluginEventName>(name: E, listener: Listener<E>): void;
}
