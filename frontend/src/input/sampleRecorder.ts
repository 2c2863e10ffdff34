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

  /** The samples of the running recording so far. */
  get kept(): readonly S[] {
    return this.samples;
  }

  /** Keeps only the samples `keep` accepts; `index` counts from `firstIndex` through them in order. */
  retain(keep: (index: number) => boolean, firstIndex = 0): void {
    let index = firstIndex;
    this.samples = this.samples.filter(() => keep(index++));
  }
}
