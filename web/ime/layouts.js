// The layouts the engine knows (libhangul's ids, engine/PROTOCOL.md).

// [id, Korean name, English name] of every layout the engine knows.
export const kLayouts = Object.freeze(
  [
    ['2', '두벌식', 'Dubeolsik'],
    ['2y', '두벌식 옛글', 'Dubeolsik Yetgeul'],
    ['39', '세벌식 390', 'Sebeolsik 390'],
    ['3f', '세벌식 최종', 'Sebeolsik Final'],
    ['3s', '세벌식 순아래', 'Sebeolsik Noshift'],
    ['3y', '세벌식 옛글', 'Sebeolsik Yetgeul'],
    ['32', '세벌식 (두벌식 자리)', 'Sebeolsik on the Dubeolsik layout'],
    ['ro', '로마자', 'Romaja'],
    ['ahn', '안마태', 'Ahnmatae'],
  ].map(Object.freeze),
);

export const isLayout = (id) => kLayouts.some(([known]) => known === id);
