// The state of one opening of the meeting screen: its transcript, flags,
// editors, player source, chat and recorder; the opening steps, the autosave
// of the notes and the save on leaving.

import type { Editor } from '@tiptap/core';
import { convertFileSrc } from '$lib/native/bridge';
import { createNoteFiles, loadNotes, loadSummary, loadTranscript, saveNote } from '$lib/files/noteFiles';
import type { NoteRow } from '$lib/db/notesDatabase.svelte';
import { ChatLog } from '$lib/chat/chatLog.svelte';
import { forgetIdleRecorder, recorderOf, type MeetingRecorder } from '$lib/recording/meetingRecorder.svelte';
import { learnStoredFailure } from '$lib/recording/processingRuns.svelte';
import { mergedRecordingPath } from '$lib/recording/recordingPaths';
import { failedOnDisk, stepToRetry, storedOutcome } from '$lib/recording/storedOutcome';
import { insertMarkdown } from './editor/meetingEditor';
import type { MeetingTranscript } from './transcript';

export const AUTOSAVE_DELAY_MS = 2000;

// The screen currently open for each meeting: a processing run hands its
// results to it, also when it is a later opening than the one that started it.
const openSessions = new Map<string, MeetingSession>();

export class MeetingSession {
  transcript: MeetingTranscript | null = $state(null);
  playerSource: string | null = $state(null);
  isProcessed = $state(false);
  sidePanelOpen = $state(false);
  chatBoxShown = $state(true);
  /** The step of the meeting's processing that failed or was cut short, offered to run again. */
  retryStep: 'transcription' | 'summary' | null = $state(null);
  readonly recorder: MeetingRecorder;
  readonly chat: ChatLog;
  notesEditor: Editor | null = null;
  summaryEditor: Editor | null = null;
  // Notes are written back only once the stored notes are in the editor (or
  // the meeting is new), so a visit that loaded nothing cannot erase them.
  private notesLoaded = false;
  private autosaveOn = false;
  private notesHtml = '';
  private pendingSave: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly note: NoteRow) {
    this.recorder = recorderOf(note.slug, () => openSessions.get(note.slug) ?? null);
    this.chat = new ChatLog(note.slug, () => this.transcript);
    openSessions.set(note.slug, this);
  }

  get slug(): string {
    return this.note.slug;
  }

  /** Runs once both editors exist. */
  async open(newNote: boolean): Promise<void> {
    try {
      if (newNote) {
        void createNoteFiles(this.slug);
        this.notesLoaded = true;
        await this.recorder.startRecording();
      } else if (this.recorder.recordingThis) {
        await this.recorder.takeRecordingPaths();
        await this.restoreChat();
        await this.loadNotesOnce();
      } else {
        await this.restoreChat();
        await this.loadStoredMeeting();
      }
    } catch (error) {
      console.error('Error initializing component:', error);
    }
    if (!this.notesLoaded) {
      // An opening that stopped early still shows, and so keeps, the stored notes.
      await this.loadNotesOnce().catch((error) => console.error('Error initializing component:', error));
    }
    this.autosaveOn = true;
    await this.refreshRetry();
  }

  /** Reads from the meeting's files which step, if any, is left to run again. */
  async refreshRetry(): Promise<void> {
    if (this.recorder.recordingThis || this.recorder.processing) {
      this.retryStep = null;
      return;
    }
    try {
      const outcome = await storedOutcome(this.slug);
      if (this.recorder.recordingThis || this.recorder.processing) return;
      this.retryStep = stepToRetry(outcome);
      learnStoredFailure(this.slug, failedOnDisk(outcome));
    } catch (error) {
      console.error('Failed to check the stored meeting:', error);
    }
  }

  /** Runs the failed step again, with the statuses and toasts of a first run. */
  async retry(): Promise<void> {
    const step = this.retryStep;
    if (step === null) return;
    this.retryStep = null;
    await this.recorder.retry(step, this.transcript);
    await this.refreshRetry();
  }

  private async loadStoredMeeting(): Promise<void> {
    this.transcript = await loadTranscript<MeetingTranscript>(this.slug);
    const summary = await loadSummary(this.slug);
    if (this.summaryEditor) insertMarkdown(this.summaryEditor, summary);
    await this.loadNotesOnce();
    await this.offerPlayer();
    this.isProcessed = true;
    this.sidePanelOpen = true;
  }

  private async restoreChat(): Promise<void> {
    await this.chat.restore().catch((error) => console.error('Failed to load the stored chat:', error));
  }

  private async loadNotesOnce(): Promise<void> {
    if (this.notesLoaded) return;
    const notes = await loadNotes(this.slug);
    if (this.notesEditor) {
      insertMarkdown(this.notesEditor, notes);
      this.notesHtml = this.notesEditor.getHTML();
    }
    this.notesLoaded = true;
  }

  private async offerPlayer(): Promise<void> {
    this.playerSource = convertFileSrc(await mergedRecordingPath(this.slug));
  }

  /** A processing run's transcript for this meeting. */
  showTranscript(transcript: MeetingTranscript): void {
    this.transcript = transcript;
  }

  showSummary(markdown: string): void {
    if (this.summaryEditor && !this.summaryEditor.isDestroyed) insertMarkdown(this.summaryEditor, markdown);
  }

  /** The run completed: results and the player are offered at once. */
  markProcessed(): void {
    this.isProcessed = true;
    this.sidePanelOpen = true;
    void this.offerPlayer().catch((error) => console.error('Failed to offer the player:', error));
  }

  /** Every change of the notes editor; the save runs 2,000 ms after the last one. */
  notesChanged(html: string): void {
    this.notesHtml = html;
    if (!this.autosaveOn) return;
    if (this.pendingSave !== null) clearTimeout(this.pendingSave);
    this.pendingSave = setTimeout(() => {
      this.pendingSave = null;
      void this.writeNotes(html);
    }, AUTOSAVE_DELAY_MS);
  }

  private async writeNotes(html: string): Promise<void> {
    if (!this.notesLoaded) return;
    try {
      await saveNote(this.slug, html);
      console.log('Content saved!');
    } catch (error) {
      console.error('Save failed:', error);
    }
  }

  /**
   * Leaving the screen; a recording (microphone included) and running sequences go on.
   * The save on leaving writes the latest notes, so a pending autosave is dropped: run
   * later, it would write this opening's notes over those of a later opening.
   */
  leave(): void {
    forgetIdleRecorder(this.slug);
    if (this.pendingSave !== null) clearTimeout(this.pendingSave);
    this.pendingSave = null;
    const editor = this.notesEditor;
    void this.writeNotes(editor ? (editor.isDestroyed ? this.notesHtml : editor.getHTML()) : '');
    this.autosaveOn = false;
    if (openSessions.get(this.slug) === this) openSessions.delete(this.slug);
  }
}
