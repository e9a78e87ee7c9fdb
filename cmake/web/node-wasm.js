// Node glue of quillrake-cli. The program runs in a child process of this script, which watches
// it: Node ends a process at SIGINT, SIGTERM or SIGHUP without letting the WebAssembly code run
// a handler, so the watcher does what the native program's handler does. The child tells it,
// on its descriptor 3, of each temporary or lock file before it is made and once it is gone,
// and of a pair of files (a patch and OUT) while they take their names; when the child ends
// by a signal, the watcher finishes or undoes that pair so that the two match, removes the
// files left, and ends by the same signal.
if (!process.env.QUILLRAKE_NODE_CHILD) {
  var watcherFs = require('fs');
  var signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  var child = null;
  // The handlers come before the program's process: a signal that found the watcher without
  // them would end it and leave the program running on its own, writing. A signal sent to this
  // process alone (kill PID) reaches the program too; one sent to the terminal's process group
  // reaches both already.
  signals.forEach(function (signal) {
    process.on(signal, function () {
      try {
        if (child) child.kill(signal);
      } catch (e) {
      }
    });
  });
  child = require('child_process').spawn(
    process.execPath, process.execArgv.concat([__filename], process.argv.slice(2)), {
      stdio: ['inherit', 'inherit', 'inherit', 'pipe'],
      env: Object.assign({}, process.env, {QUILLRAKE_NODE_CHILD: '1'})
    });
  child.on('error', function (e) {
    process.stderr.write('quillrake-cli: cannot start the program: ' + e.message + '\n');
    process.exitCode = 1;
  });
  var files = new Set();
  var locks = new Set();
  var pair = null;
  var pending = '';
  var take = function (line) {
    var r;
    try {
      r = JSON.parse(line);
    } catch (e) {
      return;  // not a note of the program's: the watcher carries on
    }
    if (!Array.isArray(r)) return;
    if (r[0] === 'add') files.add(r[1]);
    else if (r[0] === 'done') files.delete(r[1]);
    else if (r[0] === 'pair') pair = {firstTemporary: r[1], lastTemporary: r[3], last: r[4]};
    else if (r[0] === 'paired') pair = null;
    else if (r[0] === 'lock') locks.add(r[1]);
  };
  child.stdio[3].setEncoding('utf8');
  child.stdio[3].on('data', function (chunk) {
    var lines = (pending + chunk).split('\n');
    pending = lines.pop();
    lines.forEach(take);
  });
  child.on('close', function (code, signal) {
    var exists = function (path) {
      try {
        watcherFs.lstatSync(path);
        return true;
      } catch (e) {
        return false;
      }
    };
    // Stopped between the two renames: the first took its name, so the last takes its own.
    if (pair && !exists(pair.firstTemporary) && exists(pair.lastTemporary)) {
      try {
        watcherFs.renameSync(pair.lastTemporary, pair.last);
        files.delete(pair.lastTemporary);
      } catch (e) {
      }
    }
    files.forEach(function (path) {
      try {
        watcherFs.unlinkSync(path);
      } catch (e) {
      }
    });
    // A lock the program made or was letting go of when the signal came (the steps between
    // making it and telling of it, or telling and removing it): its first line names the
    // program's process, which no longer runs, or it has none yet (made, and ended before its
    // line was written: a run that opens it meanwhile finds it gone and makes its own). A lock
    // that names another process is that one's.
    var mine = 'quillrake-lock ' + child.pid + ' ';
    locks.forEach(function (path) {
      try {
        var head = Buffer.alloc(64);
        var fd = watcherFs.openSync(path, 'r');
        var n = 0;
        try {
          n = watcherFs.readSync(fd, head, 0, head.length, 0);
        } finally {
          watcherFs.closeSync(fd);
        }
        if (n === 0 || head.toString('latin1', 0, n).indexOf(mine) === 0) {
          watcherFs.unlinkSync(path);
        }
      } catch (e) {
      }
    });
    if (signal) {
      signals.forEach(function (s) {
        process.removeAllListeners(s);
      });
      process.kill(process.pid, signal);
      return;
    }
    process.exitCode = code;
  });
  // The watcher runs no WebAssembly: the runtime waits for a module that never comes.
  Module['noInitialRun'] = true;
  Module['instantiateWasm'] = function () {
    return {};
  };
} else {
  // The module gets its WebAssembly from the file beside the script (the loader's own fetch
  // cannot read a path under Node), and standard input, output and error count as terminals
  // only when they are: the runtime marks all three as terminals, which would print progress
  // lines into a pipe or a file.
  Module['wasmBinary'] =
    require('fs').readFileSync(require('path').join(__dirname, 'quillrake-cli.wasm'));
  Module['onRuntimeInitialized'] = function () {
    for (var fd = 0; fd < 3; fd++) {
      var stream = FS.getStream(fd);
      if (stream) stream.tty = require('tty').isatty(fd);
    }
  };
  // What the watcher is told, one JSON array a line, written whole before the program goes on.
  Module['quillNote'] = function (kind, a, b, c, d) {
    var bytes = Buffer.from(JSON.stringify([kind, a, b, c, d]) + '\n');
    for (var done = 0; done < bytes.length;) {
      try {
        done += require('fs').writeSync(3, bytes, done, bytes.length - done);
      } catch (e) {
        if (e.code !== 'EAGAIN') return;  // no watcher left: nothing to tell
      }
    }
  };
}
