// Node glue of quillrake-cli. The module gets its WebAssembly from the file beside the script
// (the loader's own fetch cannot read a path under Node), and standard input, output and error
// count as terminals only when they are: the runtime marks all three as terminals, which would
// print progress lines into a pipe or a file.
Module['wasmBinary'] = require('fs').readFileSync(require('path').join(__dirname, 'quillrake-cli.wasm'));
Module['onRuntimeInitialized'] = function () {
  for (var fd = 0; fd < 3; fd++) {
    var stream = FS.getStream(fd);
    if (stream) stream.tty = require('tty').isatty(fd);
  }
};
