// The samples an input keeps between `startRecording` and `stopRecording`.
export class SampleRecorder<S> {
  private recording = false;
  private samples: S[] = [];

  start(): void {
    this.samples = [];
    this.recording = true;
  }

  /** Ends the recording and hands over a copy of its samples. */
  stop(): S[] {
    this.recording = false;
    return this.samples.slice();
  }

  /** Keeps `sample` while a recording runs. */
  add(sample: S): void {
    if (this.recording) this.samples.push(sample);
  }
}
