// Every native command the page runs: its name, the arguments the native side
// checks and the JSON value it answers. All calls go through `invoke` here, so
// a misspelt name or a wrong argument fails the type check, not the user.
import type { MeetingTranscript } from '$lib/meeting/transcript';
import { nativeBridge, type InvokeArgs, type NativeChannel } from './bridge';
import type { DownloadProgress } from './download';
import type { BaseDirectory, FileInfo, FsOptions, MkdirOptions, RemoveOptions } from './fs';
import type { FetchSendAnswer } from './http';
import type { SqlValue } from './sql';

/** A command taking `A` and answering `R`; `void` where it answers JSON null. */
interface Command<A, R> {
  args: A;
  result: R;
}

type NoArgs = Record<string, never>;

export type PermissionStatus = 'Authorized' | 'Denied' | 'Not decided';

export interface UnzipResult {
  success: boolean;
  message: string;
  files_extracted: number;
}

export interface TranscribeMeetingArgs {
  modelPath: string;
  denoiseModelPath: string;
  micAudioPath: string;
  systemAudioPath: string;
  audioOutputPath: string;
  transcriptionOutputPath: string;
  tmpOutputPath: string;
}

interface RecordingFiles {
  micFilepath: string;
  sysFilepath: string;
}

interface SqlQuery {
  db: string;
  query: string;
  values: SqlValue[];
}

export interface NativeCommands {
  // The application's own commands.
  check_perm: Command<{ service: string }, PermissionStatus>;
  request_perm: Command<{ service: string }, void>;
  unzip: Command<{ filename: string; folder: string }, UnzipResult>;
  initialize_audio_file: Command<{ filepath: string }, string>;
  /**
   * `audioData`: the chunk's bytes, each 0 to 255; `capturedAt`: when its first
   * sample was captured, in milliseconds since the epoch.
   */
  append_audio_data: Command<{ filepath: string; audioData: number[]; capturedAt?: number }, void>;
  start_dual_recording: Command<RecordingFiles, string>;
  stop_dual_recording: Command<RecordingFiles, string>;
  transcribe_meeting: Command<TranscribeMeetingArgs, MeetingTranscript>;
  llm_initialize: Command<{ modelDir: string }, string>;
  /** Answers once the whole answer has been sent as "llm-chunk" events. */
  llm_chat: Command<{ message: string }, void>;

  // The shell's plug-ins.
  'plugin:event|emit': Command<{ event: string; payload?: unknown }, void>;
  'plugin:fs|exists': Command<{ path: string; options: FsOptions }, boolean>;
  'plugin:fs|stat': Command<{ path: string; options: FsOptions }, FileInfo>;
  'plugin:fs|mkdir': Command<{ path: string; options: MkdirOptions }, void>;
  'plugin:fs|remove': Command<{ path: string; options: RemoveOptions }, void>;
  /** Answers the open file's resource id. */
  'plugin:fs|create': Command<{ path: string; options: FsOptions }, number>;
  'plugin:fs|write_text_file': Command<{ path: string; data: string; options: FsOptions }, void>;
  'plugin:fs|read_text_file': Command<{ path: string; options: FsOptions }, string>;
  'plugin:fs|rename': Command<
    { oldPath: string; newPath: string; options: { fromPathBaseDir?: BaseDirectory; toPathBaseDir?: BaseDirectory } },
    void
  >;
  'plugin:resources|close': Command<{ rid: number }, void>;
  /** Answers the request's resource id. */
  'plugin:http|fetch': Command<{ clientConfig: { method: string; url: string; headers: [string, string][] } }, number>;
  'plugin:http|fetch_send': Command<{ rid: number }, FetchSendAnswer>;
  /** Answers the body's bytes and frees them. */
  'plugin:http|fetch_read_body': Command<{ rid: number }, number[]>;
  'plugin:opener|open_url': Command<{ url: string }, void>;
  'plugin:os|platform': Command<NoArgs, string>;
  'plugin:path|resolve_directory': Command<{ directory: BaseDirectory }, string>;
  'plugin:path|join': Command<{ paths: string[] }, string>;
  /** Answers the connection string that the other sql commands take as `db`. */
  'plugin:sql|load': Command<{ db: string }, string>;
  /** Answers [rows affected, last insert id]. */
  'plugin:sql|execute': Command<SqlQuery, [number, number]>;
  /** Answers one object per row, keyed by column name. */
  'plugin:sql|select': Command<SqlQuery, Record<string, unknown>[]>;
  'plugin:upload|download': Command<
    { url: string; filePath: string; headers: Record<string, string>; onProgress: NativeChannel<DownloadProgress> },
    void
  >;
  'plugin:window|start_dragging': Command<NoArgs, void>;
  'plugin:window|internal_toggle_maximize': Command<NoArgs, void>;
}

export type CommandName = keyof NativeCommands;
export type CommandArgs<C extends CommandName> = NativeCommands[C]['args'];
export type CommandResult<C extends CommandName> = NativeCommands[C]['result'];

// Commands whose arguments may all be left out can be called without any.
type ArgList<C extends CommandName> =
  Record<never, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/** Runs a native command. Resolves with its answer; rejects with its error message (a string). */
export function invoke<C extends CommandName>(cmd: C, ...[args]: ArgList<C>): Promise<CommandResult<C>> {
  try {
    return nativeBridge().invoke(cmd, (args ?? {}) as InvokeArgs) as Promise<CommandResult<C>>;
  } catch (error) {
    return Promise.reject(error);
  }
}
