"""SBR stream writer: bit I/O, ADTS frames of an AAC-LC core, the SBR
frequency band tables, and the SBR extension payload syntax.

The writer takes an AAC-LC stream encoded at half the output rate and puts an
SBR extension payload (a fill element) after the channel element of every raw
data block, just before its END element.
"""
import math

# ---------------------------------------------------------------- bits


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        value = int(value)
        if n < 0 or value < 0 or (n < 64 and value >= (1 << n)):
            raise ValueError("value %d does not fit in %d bits" % (value, n))
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def put_bits(self, bits):
        self.bits.extend(bits)

    def __len__(self):
        return len(self.bits)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def to_bytes(self):
        b = list(self.bits)
        while len(b) % 8:
            b.append(0)
        out = bytearray()
        for i in range(0, len(b), 8):
            v = 0
            for bit in b[i:i + 8]:
                v = (v << 1) | bit
            out.append(v)
        return bytes(out)


def bytes_to_bits(data):
    out = []
    for byte in data:
        for i in range(7, -1, -1):
            out.append((byte >> i) & 1)
    return out


class BitReader:
    def __init__(self, data, pos=0):
        self.bits = bytes_to_bits(data) if isinstance(data, (bytes, bytearray)) else data
        self.pos = pos

    def get(self, n):
        if self.pos + n > len(self.bits):
            raise EOFError("read past the end")
        v = 0
        for i in range(n):
            v = (v << 1) | self.bits[self.pos + i]
        self.pos += n
        return v

    def left(self):
        return len(self.bits) - self.pos


# ---------------------------------------------------------------- ADTS

RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000,
         12000, 11025, 8000, 7350]


class AdtsFrame:
    def __init__(self, header, raw):
        self.header = header  # dict of the fixed and variable header fields
        self.raw = raw        # raw_data_block bytes


def split_adts(data):
    frames = []
    pos = 0
    while pos + 7 <= len(data):
        r = BitReader(data[pos:pos + 9])
        if r.get(12) != 0xFFF:
            raise ValueError("lost ADTS sync at byte %d" % pos)
        h = {}
        h["id"] = r.get(1)
        h["layer"] = r.get(2)
        h["protection_absent"] = r.get(1)
        h["profile"] = r.get(2)
        h["sf_index"] = r.get(4)
        h["private"] = r.get(1)
        h["channel_config"] = r.get(3)
        h["original"] = r.get(1)
        h["home"] = r.get(1)
        h["copyright_id_bit"] = r.get(1)
        h["copyright_id_start"] = r.get(1)
        length = r.get(13)
        h["fullness"] = r.get(11)
        h["num_blocks"] = r.get(2)
        if h["num_blocks"] != 0:
            raise ValueError("ADTS frames with several raw blocks are not handled")
        hlen = 7 if h["protection_absent"] else 9
        frames.append(AdtsFrame(h, bytes(data[pos + hlen:pos + length])))
        pos += length
    if pos != len(data):
        raise ValueError("trailing bytes after the last ADTS frame")
    return frames


def adts_header_bits(h, frame_length, crc):
    w = BitWriter()
    w.put(0xFFF, 12)
    w.put(h["id"], 1)
    w.put(0, 2)
    w.put(0 if crc else 1, 1)
    w.put(h["profile"], 2)
    w.put(h["sf_index"], 4)
    w.put(h["private"], 1)
    w.put(h["channel_config"], 3)
    w.put(h["original"], 1)
    w.put(h["home"], 1)
    w.put(h["copyright_id_bit"], 1)
    w.put(h["copyright_id_start"], 1)
    w.put(frame_length, 13)
    w.put(h["fullness"], 11)
    w.put(0, 2)
    return w


def write_adts(frames_raw, header):
    """ADTS frames without error check, one raw block each."""
    out = bytearray()
    for raw in frames_raw:
        w = adts_header_bits(header, 7 + len(raw), False)
        out += w.to_bytes() + raw
    return bytes(out)


# ---------------------------------------------------------------- raw blocks

ID_SCE, ID_CPE, ID_CCE, ID_LFE, ID_DSE, ID_PCE, ID_FIL, ID_END = range(8)
EXT_FILL, EXT_FILL_DATA, EXT_DATA_ELEMENT = 0, 1, 2
EXT_SBR_DATA, EXT_SBR_DATA_CRC = 13, 14


def end_position(raw):
    """Bit position of the END element of a zero-padded raw data block: the
    block ends with END (three set bits) and zero alignment bits, so END ends
    at the last set bit."""
    bits = bytes_to_bits(raw)
    last = max(i for i, b in enumerate(bits) if b)
    if last < 2 or bits[last - 2:last + 1] != [1, 1, 1] or len(bits) - last - 1 > 7:
        raise ValueError("raw block does not end with END and zero alignment")
    return bits, last - 2


def fill_element_bits(payload_bits):
    """A fill element holding one extension payload given as bits (its
    4-bit extension type included), padded to whole bytes."""
    w = BitWriter()
    nbytes = (len(payload_bits) + 7) // 8
    if nbytes > 15 + 255 - 1:
        raise ValueError("extension payload too long for one fill element")
    w.put(ID_FIL, 3)
    if nbytes >= 15:
        w.put(15, 4)
        w.put(nbytes - 15 + 1, 8)
    else:
        w.put(nbytes, 4)
    w.put_bits(payload_bits)
    w.put_bits([0] * (nbytes * 8 - len(payload_bits)))
    return w.bits


def insert_before_end(raw, extra_bits):
    """The raw block with `extra_bits` (whole elements) placed just before
    its END element."""
    bits, end = end_position(raw)
    w = BitWriter()
    w.put_bits(bits[:end])
    w.put_bits(extra_bits)
    w.put(ID_END, 3)
    return w.to_bytes()


def first_element(raw):
    return BitReader(raw).get(3)


# ---------------------------------------------------------------- SBR tables

START_OFFSETS = {
    16000: [-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7],
    22050: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13],
    24000: [-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    32000: [-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    44100: [-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20],
    64000: [-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24],
}


def _offsets(fs):
    if fs <= 16000:
        return START_OFFSETS[16000]
    if fs <= 22050:
        return START_OFFSETS[22050]
    if fs <= 24000:
        return START_OFFSETS[24000]
    if fs <= 32000:
        return START_OFFSETS[32000]
    if fs <= 64000:
        return START_OFFSETS[44100]
    return START_OFFSETS[64000]


def _nint(x):
    return int(math.floor(x + 0.5))


class Header:
    FIELDS = ("amp_res", "start_freq", "stop_freq", "xover_band", "freq_scale",
              "alter_scale", "noise_bands", "limiter_bands", "limiter_gains",
              "interpol_freq", "smoothing_mode")

    def __init__(self, **kw):
        self.amp_res = 1
        self.start_freq = 5
        self.stop_freq = 9
        self.xover_band = 0
        self.freq_scale = 2
        self.alter_scale = 1
        self.noise_bands = 2
        self.limiter_bands = 2
        self.limiter_gains = 2
        self.interpol_freq = 1
        self.smoothing_mode = 1
        self.extra1 = None  # None: present when the fields differ from the defaults
        self.extra2 = None
        for k, v in kw.items():
            if not hasattr(self, k):
                raise KeyError(k)
            setattr(self, k, v)

    def key(self):
        return tuple(getattr(self, f) for f in self.FIELDS)

    def copy(self, **kw):
        h = Header(**{f: getattr(self, f) for f in self.FIELDS})
        h.extra1, h.extra2 = self.extra1, self.extra2
        for k, v in kw.items():
            setattr(h, k, v)
        return h

    def has_extra1(self):
        if self.extra1 is not None:
            return self.extra1
        return (self.freq_scale, self.alter_scale, self.noise_bands) != (2, 1, 2)

    def has_extra2(self):
        if self.extra2 is not None:
            return self.extra2
        return (self.limiter_bands, self.limiter_gains, self.interpol_freq,
                self.smoothing_mode) != (2, 2, 1, 1)

    def write(self, w):
        w.put(self.amp_res, 1)
        w.put(self.start_freq, 4)
        w.put(self.stop_freq, 4)
        w.put(self.xover_band, 3)
        w.put(0, 2)
        e1, e2 = self.has_extra1(), self.has_extra2()
        if not e1:
            assert (self.freq_scale, self.alter_scale, self.noise_bands) == (2, 1, 2)
        if not e2:
            assert (self.limiter_bands, self.limiter_gains, self.interpol_freq,
                    self.smoothing_mode) == (2, 2, 1, 1)
        w.put(1 if e1 else 0, 1)
        w.put(1 if e2 else 0, 1)
        if e1:
            w.put(self.freq_scale, 2)
            w.put(self.alter_scale, 1)
            w.put(self.noise_bands, 2)
        if e2:
            w.put(self.limiter_bands, 2)
            w.put(self.limiter_gains, 2)
            w.put(self.interpol_freq, 1)
            w.put(self.smoothing_mode, 1)

    def describe(self):
        return ("amp_res %d start %d stop %d xover %d freq_scale %d alter %d noise_bands %d "
                "lim_bands %d lim_gains %d interpol %d smoothing %d" % self.key())


def _geometric_steps(a, b, n):
    """Band widths of n bands spaced geometrically from a to b, sorted."""
    steps = []
    prev = a
    for i in range(1, n + 1):
        cur = _nint(a * (b / a) ** (i / n))
        steps.append(cur - prev)
        prev = cur
    return sorted(steps)


class FreqTables:
    """Master, high, low and noise band tables of a header at an output rate."""

    def __init__(self, hdr, fs):
        if fs < 32000:
            smin, tmin = 3000, 6000
        elif fs < 64000:
            smin, tmin = 4000, 8000
        else:
            smin, tmin = 5000, 10000
        start_min = (smin * 128 * 2 + fs) // (2 * fs)
        stop_min = (tmin * 128 * 2 + fs) // (2 * fs)
        k0 = start_min + _offsets(fs)[hdr.start_freq]
        if hdr.stop_freq < 14:
            steps = _geometric_steps(stop_min, 64, 13)
            k2 = min(64, stop_min + sum(steps[:hdr.stop_freq]))
        elif hdr.stop_freq == 14:
            k2 = min(64, 2 * k0)
        else:
            k2 = min(64, 3 * k0)
        if k2 <= k0:
            raise ValueError("stop frequency below start frequency")
        max_width = 48 if fs <= 32000 else (35 if fs <= 44100 else 32)
        if k2 - k0 > max_width:
            raise ValueError("SBR range of %d bands too wide" % (k2 - k0))
        self.k0, self.k2 = k0, k2
        if hdr.freq_scale == 0:
            if hdr.alter_scale == 0:
                dk = 1
                n = 2 * ((k2 - k0) // 2)
            else:
                dk = 2
                n = 2 * _nint((k2 - k0) / 4)
            if n <= 0:
                raise ValueError("no master bands")
            diff = k2 - (k0 + n * dk)
            vdk = [dk] * n
            if diff < 0:
                incr, k = 1, 0
            else:
                incr, k = -1, n - 1
            while diff != 0:
                vdk[k] -= incr
                k += incr
                diff += incr
            master = [k0]
            for d in vdk:
                master.append(master[-1] + d)
        else:
            bands = {1: 12, 2: 10, 3: 8}[hdr.freq_scale]
            warp = 1.3 if hdr.alter_scale else 1.0
            two = k2 * 10000 > k0 * 22449
            k1 = 2 * k0 if two else k2
            n0 = 2 * _nint(bands * math.log2(k1 / k0) / 2)
            if n0 <= 0:
                raise ValueError("no master bands")
            vdk0 = _geometric_steps(k0, k1, n0)
            if min(vdk0) <= 0:
                raise ValueError("empty master band")
            master = [k0]
            for d in vdk0:
                master.append(master[-1] + d)
            if two:
                n1 = 2 * _nint(bands * math.log2(k2 / k1) / (2 * warp))
                vdk1 = _geometric_steps(k1, k2, n1)
                if max(vdk0) > vdk1[0]:
                    change = max(vdk0) - vdk1[0]
                    vdk1[0] += change
                    vdk1[-1] -= change
                    vdk1.sort()
                if min(vdk1) <= 0:
                    raise ValueError("empty master band")
                for d in vdk1:
                    master.append(master[-1] + d)
        self.master = master
        nm = len(master) - 1
        if hdr.xover_band >= nm:
            raise ValueError("crossover band beyond the master table")
        self.hi = master[hdr.xover_band:]
        nh = len(self.hi) - 1
        nl = (nh >> 1) + (nh & 1)
        self.lo = [self.hi[0]] + [self.hi[2 * k - (nh & 1)] for k in range(1, nl + 1)]
        self.kx = self.hi[0]
        self.m = k2 - self.kx
        if self.kx > 32 or self.kx + self.m > 64:
            raise ValueError("crossover out of range")
        nq = max(1, _nint(hdr.noise_bands * math.log2(k2 / self.kx))) if hdr.noise_bands else 1
        if nq > 5:
            raise ValueError("too many noise bands")
        self.nq = nq
        self.n = [nl, nh]   # envelope bands at low and high resolution

    def table(self, res):
        return self.hi if res else self.lo


# ---------------------------------------------------------------- grids

FIXFIX, FIXVAR, VARFIX, VARVAR = range(4)


def ceil_log2(n):
    return int(math.ceil(math.log2(n)))
# SBR time slots per frame: 16, or 15 with 960-sample frames (set_frame960).
NUM_SLOTS = 16


def set_frame960(on=True):
    global NUM_SLOTS
    NUM_SLOTS = 15 if on else 16


class Grid:
    """A time/frequency grid of one channel for one frame.

    cls: FIXFIX..VARVAR; for FIXFIX `num_env` (1, 2, 4) and one freq_res;
    otherwise var_bord_0/1, rel_bord_0/1 (lists of 2..8 even numbers),
    pointer, and one freq_res per envelope."""

    def __init__(self, cls=FIXFIX, num_env=1, freq_res=None, var_bord_0=0,
                 var_bord_1=0, rel_bord_0=(), rel_bord_1=(), pointer=0):
        self.cls = cls
        self.var_bord_0 = var_bord_0
        self.var_bord_1 = var_bord_1
        self.rel_bord_0 = list(rel_bord_0)
        self.rel_bord_1 = list(rel_bord_1)
        self.pointer = pointer
        if cls == FIXFIX:
            if num_env not in (1, 2, 4):
                raise ValueError("FIXFIX takes 1, 2 or 4 envelopes")
            self.num_env = num_env
        elif cls == FIXVAR:
            self.num_env = len(self.rel_bord_1) + 1
        elif cls == VARFIX:
            self.num_env = len(self.rel_bord_0) + 1
        else:
            self.num_env = len(self.rel_bord_0) + len(self.rel_bord_1) + 1
        if self.num_env > 5 or len(self.rel_bord_0) > 3 or len(self.rel_bord_1) > 3:
            raise ValueError("too many envelopes")
        if freq_res is None:
            freq_res = 1
        if isinstance(freq_res, int):
            freq_res = [freq_res] * self.num_env
        self.freq_res = list(freq_res)
        assert len(self.freq_res) == self.num_env
        self.num_noise = 2 if self.num_env > 1 else 1
        self.borders = self._borders()

    def _borders(self):
        if self.cls == FIXFIX:
            # Envelopes of the frame's length divided down, the last one
            # ending at the frame's end (of 15 slots: 0 7 15, 0 3 6 9 15).
            step = NUM_SLOTS // self.num_env
            return [i * step for i in range(self.num_env)] + [NUM_SLOTS]
        lead = self.var_bord_0 if self.cls in (VARFIX, VARVAR) else 0
        trail = NUM_SLOTS + (self.var_bord_1 if self.cls in (FIXVAR, VARVAR) else 0)
        b = [lead]
        for r in self.rel_bord_0:
            b.append(b[-1] + r)
        tail = [trail]
        for r in self.rel_bord_1:
            tail.insert(0, tail[0] - r)
        b += tail
        if any(b[i + 1] <= b[i] for i in range(len(b) - 1)):
            raise ValueError("envelope borders not increasing: %s" % b)
        return b

    def pointer_bits(self):
        return int(math.ceil(math.log2(self.num_env + 1)))

    def amp_res(self, header_amp_res):
        if self.cls == FIXFIX and self.num_env == 1:
            return 0
        return header_amp_res

    def noise_borders(self):
        b = self.borders
        if self.num_env == 1:
            return [b[0], b[1]]
        L = self.num_env
        if self.cls == FIXFIX:
            mid = L // 2
        elif self.cls == VARFIX:
            p = self.pointer
            mid = 1 if p == 0 else (L - 1 if p == 1 else p - 1)
        else:
            p = self.pointer
            mid = L - 1 if p <= 1 else p - 1
        return [b[0], b[mid], b[L]]

    def write(self, w):
        w.put(self.cls, 2)
        if self.cls == FIXFIX:
            w.put({1: 0, 2: 1, 4: 2}[self.num_env], 2)
            w.put(self.freq_res[0], 1)
            return
        if self.cls == FIXVAR:
            w.put(self.var_bord_1, 2)
            w.put(len(self.rel_bord_1), 2)
            for r in self.rel_bord_1:
                w.put((r - 2) // 2, 2)
            w.put(self.pointer, self.pointer_bits())
            for e in range(self.num_env - 1, -1, -1):
                w.put(self.freq_res[e], 1)
        elif self.cls == VARFIX:
            w.put(self.var_bord_0, 2)
            w.put(len(self.rel_bord_0), 2)
            for r in self.rel_bord_0:
                w.put((r - 2) // 2, 2)
            w.put(self.pointer, self.pointer_bits())
            for e in range(self.num_env):
                w.put(self.freq_res[e], 1)
        else:
            w.put(self.var_bord_0, 2)
            w.put(self.var_bord_1, 2)
            w.put(len(self.rel_bord_0), 2)
            w.put(len(self.rel_bord_1), 2)
            for r in self.rel_bord_0:
                w.put((r - 2) // 2, 2)
            for r in self.rel_bord_1:
                w.put((r - 2) // 2, 2)
            w.put(self.pointer, self.pointer_bits())
            for e in range(self.num_env):
                w.put(self.freq_res[e], 1)


# ---------------------------------------------------------------- CRC


def sbr_crc10(bits):
    """CRC of SBR payloads: x^10+x^9+x^5+x^4+x+1, initial value 0."""
    crc = 0
    for b in bits:
        top = (crc >> 9) & 1
        crc = (crc << 1) & 0x3FF
        if top ^ b:
            crc ^= 0x233
    return crc


# ---------------------------------------------------------------- payload

class Channel:
    """What one channel's SBR data says in one frame.

    env: one list of quantised values per envelope (balance values for the
    second channel of a coupled pair), noise: one list per noise envelope,
    df_env/df_noise: 1 to code that envelope as a difference in time,
    invf: inverse-filtering mode per noise band, harmonic: None or one flag
    per high-resolution band."""

    def __init__(self, grid, env, noise, df_env=None, df_noise=None, invf=None,
                 harmonic=None):
        self.grid = grid
        self.env = [list(e) for e in env]
        self.noise = [list(q) for q in noise]
        self.df_env = list(df_env) if df_env is not None else [0] * grid.num_env
        self.df_noise = list(df_noise) if df_noise is not None else [0] * grid.num_noise
        self.invf = invf
        self.harmonic = harmonic
        self.raw_env_bits = {}   # envelope index -> bits written after its start value


class ChannelState:
    """The decoder's view of a channel's previous values, for differences
    in time."""

    def __init__(self):
        self.env = None      # (freq_res, values) of the last envelope
        self.noise = None

    def reset(self):
        self.env = None
        self.noise = None


def _prev_in_res(ft, prev, res):
    pres, vals = prev
    if pres == res:
        return list(vals)
    cur_t, prev_t = ft.table(res), ft.table(pres)
    out = []
    for k in range(len(cur_t) - 1):
        if res == 0:
            # Low-resolution band k starts where some high-resolution band starts.
            out.append(vals[prev_t.index(cur_t[k])])
        else:
            i = max(j for j in range(len(prev_t) - 1) if prev_t[j] <= cur_t[k])
            out.append(vals[i])
    return out


def _put_code(w, book, delta):
    code, length = book.code(delta)
    w.put(code, length)


def write_envelope(w, ch, ft, amp_res, balance, books, state):
    g = ch.grid
    if balance:
        tb, fb = (books.get("t_env_bal_30"), books.get("f_env_bal_30")) if amp_res else \
                 (books.get("t_env_bal_15"), books.get("f_env_bal_15"))
        start_bits = 5 if amp_res else 6
    else:
        tb, fb = (books.get("t_env_30"), books.get("f_env_30")) if amp_res else \
                 (books.get("t_env_15"), books.get("f_env_15"))
        start_bits = 6 if amp_res else 7
    for e in range(g.num_env):
        res = g.freq_res[e]
        vals = ch.env[e]
        if len(vals) != ft.n[res]:
            raise ValueError("envelope has %d values for %d bands" % (len(vals), ft.n[res]))
        if ch.df_env[e] == 0:
            w.put(vals[0], start_bits)
            if e in ch.raw_env_bits:
                w.put_bits(ch.raw_env_bits[e])
            else:
                for k in range(1, len(vals)):
                    _put_code(w, fb, vals[k] - vals[k - 1])
        else:
            if state.env is None:
                raise ValueError("difference in time without a previous envelope")
            if e in ch.raw_env_bits:
                w.put_bits(ch.raw_env_bits[e])
            else:
                prev = _prev_in_res(ft, state.env, res)
                for k in range(len(vals)):
                    _put_code(w, tb, vals[k] - prev[k])
        state.env = (res, list(vals))


def write_noise(w, ch, ft, balance, books, state):
    g = ch.grid
    if balance:
        tb, fb = books.get("t_noise_bal_30"), books.get("f_env_bal_30")
    else:
        tb, fb = books.get("t_noise_30"), books.get("f_env_30")
    for n in range(g.num_noise):
        vals = ch.noise[n]
        if len(vals) != ft.nq:
            raise ValueError("noise envelope has %d values for %d bands" % (len(vals), ft.nq))
        if ch.df_noise[n] == 0:
            w.put(vals[0], 5)
            for k in range(1, len(vals)):
                _put_code(w, fb, vals[k] - vals[k - 1])
        else:
            if state.noise is None:
                raise ValueError("noise difference in time without a previous noise floor")
            for k in range(len(vals)):
                _put_code(w, tb, vals[k] - state.noise[k])
        state.noise = list(vals)


def _write_dtdf(w, ch):
    for e in range(ch.grid.num_env):
        w.put(ch.df_env[e], 1)
    for n in range(ch.grid.num_noise):
        w.put(ch.df_noise[n], 1)


def _write_invf(w, ch, ft):
    invf = ch.invf if ch.invf is not None else [0] * ft.nq
    assert len(invf) == ft.nq
    for m in invf:
        w.put(m, 2)


def _write_harmonic(w, ch, ft):
    if ch.harmonic is None or not any(ch.harmonic):
        w.put(0, 1)
        return
    assert len(ch.harmonic) == ft.n[1]
    w.put(1, 1)
    for f in ch.harmonic:
        w.put(f, 1)


def sbr_payload_bits(header, header_amp_res, ft, chans, coupling, books, states,
                     crc=False, write_header=True):
    """The extension payload (type nibble, optional CRC, header, data, fill
    bits up to whole bytes) for one channel element: chans holds one Channel
    (single channel element) or two (channel pair)."""
    d = BitWriter()
    d.put(1 if write_header else 0, 1)
    if write_header:
        header.write(d)
    d.put(0, 1)  # bs_data_extra
    if len(chans) == 1:
        ch = chans[0]
        ch.grid.write(d)
        _write_dtdf(d, ch)
        _write_invf(d, ch, ft)
        write_envelope(d, ch, ft, ch.grid.amp_res(header_amp_res), False, books, states[0])
        write_noise(d, ch, ft, False, books, states[0])
        _write_harmonic(d, ch, ft)
    else:
        c0, c1 = chans
        d.put(1 if coupling else 0, 1)
        if coupling:
            c0.grid.write(d)
            _write_dtdf(d, c0)
            _write_dtdf(d, c1)
            _write_invf(d, c0, ft)
            ar = c0.grid.amp_res(header_amp_res)
            write_envelope(d, c0, ft, ar, False, books, states[0])
            write_noise(d, c0, ft, False, books, states[0])
            write_envelope(d, c1, ft, ar, True, books, states[1])
            write_noise(d, c1, ft, True, books, states[1])
        else:
            c0.grid.write(d)
            c1.grid.write(d)
            _write_dtdf(d, c0)
            _write_dtdf(d, c1)
            _write_invf(d, c0, ft)
            _write_invf(d, c1, ft)
            write_envelope(d, c0, ft, c0.grid.amp_res(header_amp_res), False, books, states[0])
            write_envelope(d, c1, ft, c1.grid.amp_res(header_amp_res), False, books, states[1])
            write_noise(d, c0, ft, False, books, states[0])
            write_noise(d, c1, ft, False, books, states[1])
        _write_harmonic(d, c0, ft)
        _write_harmonic(d, c1, ft)
    d.put(0, 1)  # bs_extended_data
    body = d.bits
    # The payload is 4 bits of type, 10 of CRC when present, the body, and
    # fill bits up to a whole number of bytes.
    head = 4 + (10 if crc else 0)
    total = ((head + len(body) + 7) // 8) * 8
    body = body + [0] * (total - head - len(body))
    w = BitWriter()
    w.put(EXT_SBR_DATA_CRC if crc else EXT_SBR_DATA, 4)
    if crc:
        w.put(sbr_crc10(body), 10)
    w.put_bits(body)
    return w.bits


class Book:
    """A Huffman codebook indexed by value: code(value) -> (codeword, length)."""

    def __init__(self, name, codes, lengths, lav):
        self.name = name
        self.codes = list(codes)
        self.lengths = list(lengths)
        self.lav = lav

    def code(self, delta):
        i = delta + self.lav
        if i < 0 or i >= len(self.codes):
            raise ValueError("%s: difference %d out of range" % (self.name, delta))
        return self.codes[i], self.lengths[i]
