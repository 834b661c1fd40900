// The public web join page: /join/#<guest-link token>. Asks for a name (and an e-mail when the
// link wants one), waits in the waiting room until a host decides, then holds the call.
import { GuestApi, GuestError, saveRequest, savedRequest, type GuestRequest, type GuestStatus } from './api';
import { h, show } from './dom';
import { Preview } from './preview';
import { startCall } from './call';

const WAIT_POLL_MS = 2500;
const CLOSED = 'Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.';

interface Config {
  supabaseUrl: string;
  anonKey: string;
}

let api: GuestApi;
let token = '';
let preview: Preview | null = null;

function message(title: string, text: string, ...actions: HTMLElement[]): void {
  preview?.stop();
  preview = null;
  show(
    h('section', { class: 'card', 'aria-labelledby': 'screen-title' },
      h('h1', { id: 'screen-title' }, title),
      h('p', {}, text),
      actions.length ? h('div', { class: 'actions' }, ...actions) : null),
  );
}

function button(label: string, onClick: () => void, kind = 'primary'): HTMLButtonElement {
  const b = h('button', { type: 'button', class: `btn ${kind}` }, label);
  b.addEventListener('click', onClick);
  return b;
}

function askAgainButton(): HTMLButtonElement {
  return button('Volver a pedir entrar', () => {
    saveRequest(token, null);
    void openForm();
  });
}

// The screen for a status that is not waiting or admitted.
function finalScreen(status: GuestStatus): void {
  switch (status) {
    case 'rejected':
      return message('No te admitieron', 'Quien organiza la reunión rechazó tu solicitud para entrar.');
    case 'removed':
      return message('Te quitaron de la llamada', 'No puedes volver a entrar con esta invitación.');
    case 'left':
      return message('Saliste de la llamada', 'Puedes volver a pedir entrar con el mismo enlace.', askAgainButton());
    default:
      saveRequest(token, null);
      return message('El enlace se cerró', 'Quien organiza la reunión cerró o renovó el enlace. Pide el enlace nuevo para volver a pedir entrar.');
  }
}

function refusal(e: unknown): void {
  const err = e instanceof GuestError ? e : new GuestError(CLOSED, 'link_closed');
  const titles: Record<string, string> = {
    link_locked: 'La reunión no admite nuevos invitados',
    link_expired: 'El enlace caducó',
    offline: 'Sin conexión',
    rate_limited: 'Demasiadas solicitudes',
  };
  const retry = err.code === 'offline' || err.code === 'rate_limited' || err.code === 'link_locked';
  message(titles[err.code] ?? 'No puedes entrar con este enlace', err.message,
    ...(retry ? [button('Intentar de nuevo', () => void start())] : []));
}

async function openForm(): Promise<void> {
  let info;
  try {
    info = await api.linkInfo(token);
  } catch (e) {
    return refusal(e);
  }
  const name = h('input', { id: 'guest-name', name: 'name', type: 'text', required: true, maxlength: 80, autocomplete: 'name' });
  const email = info.require_email
    ? h('input', { id: 'guest-email', name: 'email', type: 'email', required: true, maxlength: 254, autocomplete: 'email' })
    : null;
  const alert = h('p', { class: 'alert', role: 'alert' });
  const submit = h('button', { type: 'submit', class: 'btn primary' }, info.require_approval ? 'Pedir entrar' : 'Entrar');
  const form = h('form', { class: 'card', 'aria-labelledby': 'screen-title', novalidate: true },
    h('p', { class: 'eyebrow' }, 'Te invitaron a la reunión'),
    h('h1', { id: 'screen-title' }, info.title),
    h('p', { class: 'muted' }, 'Entra desde tu navegador, sin cuenta ni instalar nada.'),
    h('label', { for: 'guest-name' }, 'Tu nombre'), name,
    email ? h('label', { for: 'guest-email' }, 'Correo electrónico') : null, email,
    alert,
    h('div', { class: 'actions' }, submit));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    alert.textContent = '';
    const typed = name.value.trim().replace(/\s+/g, ' ');
    if (!typed || typed.length > 80) {
      alert.textContent = 'Escribe tu nombre (máximo 80 caracteres).';
      name.focus();
      return;
    }
    if (email && !email.checkValidity()) {
      alert.textContent = 'Escribe un correo electrónico válido.';
      email.focus();
      return;
    }
    submit.disabled = true;
    submit.setAttribute('aria-busy', 'true');
    try {
      const g = await api.ask(token, typed, email ? email.value.trim() : null);
      const req: GuestRequest = { guest_id: g.guest_id, secret: g.secret, title: g.title, name: typed,
        email: email ? email.value.trim() : null };
      saveRequest(token, req);
      lobby(req, g.status);
    } catch (e) {
      submit.disabled = false;
      submit.removeAttribute('aria-busy');
      alert.textContent = e instanceof GuestError ? e.message : CLOSED;
    }
  });
  show(form);
}

// Waiting or admitted: the camera and microphone preview, and the state of the request.
function lobby(g: GuestRequest, first: GuestStatus): void {
  if (first !== 'waiting' && first !== 'admitted') return finalScreen(first);
  preview?.stop();
  preview = new Preview();
  const state = h('p', { class: 'state', role: 'status', 'aria-live': 'polite' });
  const enter = button('Entrar a la llamada', () => void join(g), 'primary');
  const giveUp = button('Cancelar', async () => {
    stopPolling();
    await api.leave(g).catch(() => {});
    saveRequest(token, null);
    message('Cancelaste tu solicitud', 'Puedes volver a pedir entrar con el mismo enlace.', askAgainButton());
  }, 'ghost');
  const actions = h('div', { class: 'actions' }, enter, giveUp);
  show(h('section', { class: 'card lobby', 'aria-labelledby': 'screen-title' },
    h('p', { class: 'eyebrow' }, g.title),
    h('h1', { id: 'screen-title' }, ''),
    preview.element, state, actions));
  const heading = document.getElementById('screen-title')!;

  let timer = 0;
  // Closing the tab while waiting tells the hosts at once (where the browser lets the request
  // out); a reload of this tab then asks again by itself.
  const onHide = (ev: PageTransitionEvent) => {
    if (ev.persisted) return; // kept in the back-forward cache: it may come back as it was
    api.leaveOnExit(g);
    saveRequest(token, { ...g, leftOnHide: true });
  };
  const stopPolling = () => {
    window.clearTimeout(timer);
    window.removeEventListener('pagehide', onHide);
  };
  const apply = (s: GuestStatus) => {
    if (s === 'waiting') {
      heading.textContent = 'Esperando a que te admitan';
      state.textContent = 'Quien organiza la reunión ya sabe que quieres entrar. No cierres esta página.';
      enter.hidden = true;
      window.addEventListener('pagehide', onHide);
      timer = window.setTimeout(poll, WAIT_POLL_MS);
    } else if (s === 'admitted') {
      stopPolling();
      heading.textContent = 'Ya puedes entrar';
      state.textContent = 'Revisa tu cámara y tu micrófono.';
      enter.hidden = false;
      giveUp.hidden = true;
    } else {
      stopPolling();
      finalScreen(s);
    }
  };
  const poll = async () => {
    try {
      const s = await api.status(g);
      // Admitted while waiting: straight into the call with the switches as they are.
      if (s === 'admitted') {
        stopPolling();
        return void join(g);
      }
      apply(s);
    } catch (e) {
      if (e instanceof GuestError && e.code === 'offline') {
        state.textContent = 'Sin conexión. Reintentando…';
        timer = window.setTimeout(poll, WAIT_POLL_MS * 2);
      } else {
        stopPolling();
        refusal(e);
      }
    }
  };
  apply(first);
}

async function join(g: GuestRequest): Promise<void> {
  const wants = preview ? preview.wants() : { camera: true, microphone: true };
  preview?.stop();
  preview = null;
  show(h('section', { class: 'card' }, h('h1', {}, 'Entrando…'), h('p', { role: 'status' }, `Entrando a «${g.title}»…`)));
  let grant;
  try {
    grant = await api.grant(g);
  } catch (e) {
    if (e instanceof GuestError) {
      const s = await api.status(g).catch(() => null);
      if (s && s !== 'admitted' && s !== 'waiting') return finalScreen(s);
      return message('No se pudo entrar a la llamada', e.message, button('Intentar de nuevo', () => void join(g)));
    }
    return refusal(e);
  }
  startCall({
    grant,
    wants,
    heartbeat: () => api.heartbeat(g),
    onEnd: async (why) => {
      if (why === 'left') {
        await api.leave(g).catch(() => {});
        return finalScreen('left');
      }
      if (why === 'removed') return finalScreen('removed');
      if (why === 'ended') return message('La reunión terminó', 'Quien organiza la reunión la finalizó para todos.');
      if (why === 'duplicate') return message('Entraste desde otra pestaña', 'La llamada sigue en la otra pestaña o dispositivo.');
      return message('Se perdió la conexión con la llamada', 'Revisa tu internet e inténtalo de nuevo; la reunión sigue disponible.',
        button('Volver a entrar', () => void join(g)));
    },
  });
}

// The tab was reloaded while waiting (its leaving went out as it unloaded): the same person
// asks again, as a new request.
async function askAgain(old: GuestRequest): Promise<void> {
  saveRequest(token, null);
  try {
    const g = await api.ask(token, old.name, old.email ?? null);
    const req: GuestRequest = { guest_id: g.guest_id, secret: g.secret, title: g.title, name: old.name,
      email: old.email ?? null };
    saveRequest(token, req);
    lobby(req, g.status);
  } catch {
    await openForm();
  }
}

async function start(): Promise<void> {
  token = decodeURIComponent(location.hash.replace(/^#/, '')).trim();
  if (!/^[A-Za-z0-9_-]{20,100}$/.test(token)) {
    return message('Enlace incompleto', 'Abre el enlace de la invitación completo, tal como te lo enviaron.');
  }
  let cfg: Config;
  try {
    const res = await fetch('config.json', { cache: 'no-store' });
    cfg = (await res.json()) as Config;
  } catch {
    return refusal(new GuestError('No pudimos conectar con KORVI. Revisa tu conexión e inténtalo de nuevo.', 'offline'));
  }
  api = new GuestApi(cfg.supabaseUrl, cfg.anonKey);
  const saved = savedRequest(token);
  if (saved) {
    let status: GuestStatus | null = null;
    try {
      status = await api.status(saved);
    } catch {
      saveRequest(token, null); // a request this backend no longer knows: ask again
    }
    if (status === 'left' && saved.leftOnHide) return askAgain(saved);
    if (status) return lobby(saved, status);
  }
  await openForm();
}

window.addEventListener('hashchange', () => void start());
void start();
