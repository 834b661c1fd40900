// Camera and microphone before entering: a picture of oneself and two switches. What the
// switches say is what the call starts with.
import { createLocalAudioTrack, createLocalVideoTrack, type LocalAudioTrack, type LocalVideoTrack } from 'livekit-client';
import { h } from './dom';

export function deviceError(kind: 'camera' | 'microphone', e: unknown): string {
  const name = (e as { name?: string })?.name ?? '';
  const what = kind === 'camera' ? 'la cámara' : 'el micrófono';
  if (name === 'NotAllowedError' || name === 'SecurityError') {
    return `El navegador no permite usar ${what}. Dale permiso en la barra de direcciones.`;
  }
  if (name === 'NotFoundError' || name === 'OverconstrainedError') {
    return kind === 'camera' ? 'No encontramos una cámara.' : 'No encontramos un micrófono.';
  }
  if (name === 'NotReadableError') return `Otra aplicación está usando ${what}.`;
  return `No se pudo activar ${what}.`;
}

export function toggle(label: string, on: boolean): HTMLButtonElement {
  const b = h('button', { type: 'button', class: 'toggle', 'aria-pressed': String(on) }, label);
  return b;
}

export class Preview {
  readonly element: HTMLElement;
  private video: LocalVideoTrack | null = null;
  private audio: LocalAudioTrack | null = null;
  private camera = true;
  private microphone = true;
  private stopped = false;
  private readonly frame: HTMLElement;
  private readonly note: HTMLElement;
  private readonly camButton: HTMLButtonElement;
  private readonly micButton: HTMLButtonElement;

  constructor() {
    this.frame = h('div', { class: 'tile self', 'aria-label': 'Vista previa de tu cámara', role: 'img' },
      h('span', { class: 'placeholder' }, 'Cámara apagada'));
    this.note = h('p', { class: 'alert', role: 'alert' });
    this.camButton = toggle('Cámara', true);
    this.micButton = toggle('Micrófono', true);
    this.camButton.addEventListener('click', () => void this.setCamera(!this.camera));
    this.micButton.addEventListener('click', () => void this.setMicrophone(!this.microphone));
    this.element = h('div', { class: 'preview' }, this.frame,
      h('div', { class: 'switches', role: 'group', 'aria-label': 'Cámara y micrófono' }, this.camButton, this.micButton),
      this.note);
    void this.setCamera(true);
    void this.setMicrophone(true);
  }

  wants(): { camera: boolean; microphone: boolean } {
    return { camera: this.camera, microphone: this.microphone };
  }

  private paint(): void {
    this.camButton.setAttribute('aria-pressed', String(this.camera));
    this.camButton.textContent = this.camera ? 'Apagar cámara' : 'Encender cámara';
    this.micButton.setAttribute('aria-pressed', String(this.microphone));
    this.micButton.textContent = this.microphone ? 'Silenciar micrófono' : 'Activar micrófono';
  }

  async setCamera(on: boolean): Promise<void> {
    this.camera = on;
    this.paint();
    this.video?.stop();
    this.video = null;
    this.frame.querySelector('video')?.remove();
    if (!on) return;
    try {
      const t = await createLocalVideoTrack({ resolution: { width: 640, height: 360 } });
      if (this.stopped || !this.camera) return t.stop();
      this.video = t;
      const el = t.attach();
      el.muted = true;
      this.frame.prepend(el);
      this.note.textContent = '';
    } catch (e) {
      this.camera = false;
      this.paint();
      this.note.textContent = deviceError('camera', e);
    }
  }

  async setMicrophone(on: boolean): Promise<void> {
    this.microphone = on;
    this.paint();
    this.audio?.stop();
    this.audio = null;
    if (!on) return;
    try {
      const t = await createLocalAudioTrack({ echoCancellation: true, noiseSuppression: true, autoGainControl: true });
      if (this.stopped || !this.microphone) return t.stop();
      this.audio = t;
    } catch (e) {
      this.microphone = false;
      this.paint();
      this.note.textContent = deviceError('microphone', e);
    }
  }

  stop(): void {
    this.stopped = true;
    this.video?.stop();
    this.audio?.stop();
    this.video = null;
    this.audio = null;
  }
}
