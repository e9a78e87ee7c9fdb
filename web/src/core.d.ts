// The core's module as emscripten writes it.
declare module '@core/quillrake-web.js' {
  const createQuillrake: (options: Record<string, unknown>) => Promise<unknown>;
  export default createQuillrake;
}

// The core's WebAssembly, base64-encoded (vite.config.ts).
declare module 'virtual:quillrake-wasm' {
  const base64: string;
  export default base64;
}
