// A small marked tile per kind of sound or device: a short monogram on a tint of its family.
const GLYPHS: Record<string, string> = {
  wavetable: "Wt", fm: "FM", sampler: "Sa", keys: "Ke", analog: "An", synth: "Sy", max: "Mx",
  bass: "Ba", lead: "Ld", pad: "Pd", pluck: "Pl", arp: "Ar", chord: "Ch", fx: "Fx", vox: "Vo", strings: "St", bell: "Be",
  patch: "Pt",
  "drum-sample": "Sa", "drum-pad": "Pa", "drum-track": "Tr",
  sample: "Sa",
  rack: "Rk", midi: "Mi", drums: "Dr", eq: "EQ", filter: "Fi", reverb: "Rv", delay: "De", modulation: "Mo",
  meter: "Me", utility: "Ut", dynamics: "Dy", saturation: "Sa", device: "Dv",
};

export function Icon({ name }: { name: string }) {
  if (!name) return null;
  return (
    <span className={`su-icon su-icon-${name}`} aria-hidden="true">
      {GLYPHS[name] ?? "•"}
    </span>
  );
}
