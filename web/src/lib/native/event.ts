// Native events.
export { listen, once, unlisten, emit, type NativeEvent, type UnlistenFn } from './bridge';
