// A short message beside a field, in a closed shadow root so that the
// page's CSS can neither hide nor restyle it; it goes after a few seconds,
// and clicks go through it to the page. A longer message stays longer.
const kShowMs = 4000;
const kMsPerCharacter = 40;

export class Notice {
  constructor() {
    this.host = null;
    this.text = null;
    this.timer = 0;
  }

  show(element, message) {
    if (!this.host) {
      this.host = document.createElement('hangul-ime-notice');
      const root = this.host.attachShadow({mode: 'closed'});
      root.innerHTML = `<style>
        :host { all: initial; position: fixed; z-index: 2147483647;
                pointer-events: none; }
        div { all: initial; display: block; pointer-events: none;
              max-width: 22em; padding: 6px 9px;
              font: 13px/1.35 system-ui, sans-serif; color: #fff;
              background: #33363b; border-radius: 5px;
              box-shadow: 0 2px 8px rgba(0,0,0,.3); }
      </style><div role="status"></div>`;
      this.text = root.querySelector('div');
      // Also on the element itself, where no stylesheet of the page can
      // undo it. (`all: initial` on the box had made it take clicks again,
      // and in Firefox the notice then took the click meant for the field
      // below it.)
      this.host.style.setProperty('pointer-events', 'none', 'important');
    }
    this.text.textContent = message;
    const rect = element.getBoundingClientRect();
    const top =
      rect.bottom + 4 + 60 < innerHeight
        ? rect.bottom + 4
        : Math.max(0, rect.top - 64);
    this.host.style.left = `${Math.max(0, Math.min(rect.left, innerWidth - 320))}px`;
    this.host.style.top = `${top}px`;
    (document.body || document.documentElement).append(this.host);
    clearTimeout(this.timer);
    this.timer = setTimeout(
      () => this.host.remove(),
      Math.max(kShowMs, message.length * kMsPerCharacter),
    );
  }
}
