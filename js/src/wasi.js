// The few WASI calls the streaming module makes, served from memory: no
// file system, no clock, no environment. One read-only file can be shown to
// the module (the bytes info() looks at), at the path "/in" under a
// preopened "/". Writes to standard output and error are collected as text.

const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_INVAL = 28;
const ERRNO_NOENT = 44;
const ERRNO_ROFS = 69;

const FILETYPE_CHARACTER_DEVICE = 2;
const FILETYPE_DIRECTORY = 3;
const FILETYPE_REGULAR_FILE = 4;

const PREOPEN_FD = 3;
const FILE_FD = 4;
const FILE_NAME = 'in';
const OFLAGS_CREAT_TRUNC = 1 | 8;

/** Raised by proc_exit: the module called exit() or abort(). */
export class WasiExit extends Error {
  constructor(code) {
    super(`the decoder module stopped (exit status ${code})`);
    this.code = code;
  }
}

export class Wasi {
  constructor() {
    this.memory = null;
    this.file = null; // Uint8Array shown at /in
    this.pos = 0;
    this.open = false;
    this.output = '';
    const self = this;
    const view = () => new DataView(self.memory.buffer);
    const bytes = () => new Uint8Array(self.memory.buffer);
    const pathIs = (ptr, len) => {
      const p = new TextDecoder().decode(bytes().subarray(ptr, ptr + len));
      return self.file !== null && (p === FILE_NAME || p === '/' + FILE_NAME || p === './' + FILE_NAME);
    };
    const fileStat = (ptr, type, size) => {
      const v = view();
      bytes().fill(0, ptr, ptr + 64);
      v.setUint8(ptr + 16, type);
      v.setBigUint64(ptr + 24, 1n, true);
      v.setBigUint64(ptr + 32, BigInt(size), true);
    };
    this.imports = {
      environ_sizes_get(countPtr, sizePtr) {
        const v = view();
        v.setUint32(countPtr, 0, true);
        v.setUint32(sizePtr, 0, true);
        return ERRNO_SUCCESS;
      },
      environ_get() {
        return ERRNO_SUCCESS;
      },
      fd_prestat_get(fd, ptr) {
        if (fd !== PREOPEN_FD) return ERRNO_BADF;
        const v = view();
        v.setUint8(ptr, 0); // a directory
        v.setUint32(ptr + 4, 1, true); // its name's length: "/"
        return ERRNO_SUCCESS;
      },
      fd_prestat_dir_name(fd, ptr, len) {
        if (fd !== PREOPEN_FD || len < 1) return ERRNO_BADF;
        bytes()[ptr] = 0x2f;
        return ERRNO_SUCCESS;
      },
      path_open(dirfd, dirflags, pathPtr, pathLen, oflags, rightsBase, rightsInheriting, fdflags, fdPtr) {
        if (dirfd !== PREOPEN_FD) return ERRNO_BADF;
        if (!pathIs(pathPtr, pathLen)) return ERRNO_NOENT;
        if (oflags & OFLAGS_CREAT_TRUNC) return ERRNO_ROFS;
        self.open = true;
        self.pos = 0;
        view().setUint32(fdPtr, FILE_FD, true);
        return ERRNO_SUCCESS;
      },
      path_filestat_get(dirfd, flags, pathPtr, pathLen, ptr) {
        if (dirfd !== PREOPEN_FD) return ERRNO_BADF;
        if (!pathIs(pathPtr, pathLen)) return ERRNO_NOENT;
        fileStat(ptr, FILETYPE_REGULAR_FILE, self.file.length);
        return ERRNO_SUCCESS;
      },
      fd_filestat_get(fd, ptr) {
        if (fd === FILE_FD && self.open) fileStat(ptr, FILETYPE_REGULAR_FILE, self.file.length);
        else if (fd === PREOPEN_FD) fileStat(ptr, FILETYPE_DIRECTORY, 0);
        else if (fd <= 2) fileStat(ptr, FILETYPE_CHARACTER_DEVICE, 0);
        else return ERRNO_BADF;
        return ERRNO_SUCCESS;
      },
      fd_fdstat_get(fd, ptr) {
        let type;
        if (fd <= 2) type = FILETYPE_CHARACTER_DEVICE;
        else if (fd === PREOPEN_FD) type = FILETYPE_DIRECTORY;
        else if (fd === FILE_FD && self.open) type = FILETYPE_REGULAR_FILE;
        else return ERRNO_BADF;
        const v = view();
        bytes().fill(0, ptr, ptr + 24);
        v.setUint8(ptr, type);
        v.setBigUint64(ptr + 8, 0xffffffffffffffffn, true);
        v.setBigUint64(ptr + 16, 0xffffffffffffffffn, true);
        return ERRNO_SUCCESS;
      },
      fd_fdstat_set_flags() {
        return ERRNO_SUCCESS;
      },
      fd_read(fd, iovs, iovsLen, nreadPtr) {
        if (fd !== FILE_FD || !self.open) return ERRNO_BADF;
        const v = view();
        const b = bytes();
        let total = 0;
        for (let i = 0; i < iovsLen; i++) {
          const ptr = v.getUint32(iovs + 8 * i, true);
          const len = v.getUint32(iovs + 8 * i + 4, true);
          const n = Math.max(0, Math.min(len, self.file.length - self.pos));
          b.set(self.file.subarray(self.pos, self.pos + n), ptr);
          self.pos += n;
          total += n;
          if (n < len) break;
        }
        v.setUint32(nreadPtr, total, true);
        return ERRNO_SUCCESS;
      },
      fd_seek(fd, offset, whence, newPtr) {
        if (fd !== FILE_FD || !self.open) return ERRNO_BADF;
        const base = whence === 0 ? 0 : whence === 1 ? self.pos : whence === 2 ? self.file.length : -1;
        if (base < 0) return ERRNO_INVAL;
        const to = BigInt(base) + BigInt(offset);
        if (to < 0n) return ERRNO_INVAL;
        self.pos = to > BigInt(Number.MAX_SAFE_INTEGER) ? Number.MAX_SAFE_INTEGER : Number(to);
        view().setBigUint64(newPtr, to, true);
        return ERRNO_SUCCESS;
      },
      fd_write(fd, iovs, iovsLen, nwrittenPtr) {
        if (fd !== 1 && fd !== 2) return ERRNO_BADF;
        const v = view();
        let total = 0;
        for (let i = 0; i < iovsLen; i++) {
          const ptr = v.getUint32(iovs + 8 * i, true);
          const len = v.getUint32(iovs + 8 * i + 4, true);
          if (self.output.length < 4096) {
            self.output += new TextDecoder().decode(bytes().subarray(ptr, ptr + len));
          }
          total += len;
        }
        v.setUint32(nwrittenPtr, total, true);
        return ERRNO_SUCCESS;
      },
      fd_close(fd) {
        if (fd === FILE_FD && self.open) {
          self.open = false;
          return ERRNO_SUCCESS;
        }
        return ERRNO_BADF;
      },
      proc_exit(code) {
        throw new WasiExit(code);
      },
    };
  }
}
