// damage_table: damages clean ADTS and LOAS streams in the ways broadcast
// captures, bad storage and careless cutting do (bit flips at three rates,
// byte ranges deleted, garbage inserted, truncation), decodes every version
// with our decoder and, as black boxes, with ffmpeg and faad, and prints a
// markdown table of how each decoder's output compares with its own decode
// of the clean stream. An M4A file (AAC in MP4) gets rows of its own: bit
// flips in its media data and anywhere, and truncation, beside ffmpeg. tools/damage_table/README.md says what each column
// measures; make_table.sh makes the streams and runs this.
//
//   damage_table [--seed N] [--work DIR] [--no-ffmpeg] [--no-faad] [--detail] NAME=STREAM...
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "damage.h"

namespace {

using namespace damage;

// The shell's `command -v` exits with 0 only when it finds the tool, so no decoder is started
// here. main asks this before adding a decoder to its list; a missing tool is then named once on
// standard error and gets no rows.
bool have(const char *tool) {
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside single quotes the shell takes each character literally except the quote itself. A quote
// in `s` therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string &s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// A reference decoder's 16-bit output of `in`; `failed` when it exited with
// an error (its output up to there is kept).
struct external {
  const char *name;
  // When true, main does not run this decoder on LOAS streams and prints a row saying that it
  // cannot read the form.
  bool adts_only;
};

// Runs the decoder through the shell and reads its samples back from a file in the work folder.
// `channels` and `rate` come from our own clean decode and are forced on ffmpeg; faad is given
// neither, so for it `channels` only decides how the samples are cut into frames.
decode_result run_external(const external &x, const std::string &in, form f, int channels, int rate,
                           const std::string &work) {
  const std::string out = work + "/out.s16";
  // All runs share this output path. Without the removal, a decoder that fails before writing
  // anything would be credited with the samples of the run before it.
  remove(out.c_str());
  std::string cmd;
  if (strcmp(x.name, "ffmpeg") == 0) {
    // LATM goes through ffmpeg's LATM front end of the same AAC decoder.
    cmd = "ffmpeg -nostdin -v quiet -y -f " + std::string(f == form::adts ? "aac -c:a aac" : "loas -c:a aac_latm") + " -i " +
          quoted(in) + " -f s16le -ac " + std::to_string(channels) + " -ar " + std::to_string(rate) + " " +
          quoted(out);
  } else {
    cmd = "faad -q -b 1 -f 2 -o " + quoted(out) + " " + quoted(in);
  }
  cmd += " >/dev/null 2>&1";
  const int rc = system(cmd.c_str());
  const std::vector<uint8_t> bytes = read_file(out);
  // The division drops an odd last byte, as left by output that ends in the middle of a sample: 7
  // bytes give 3 samples.
  std::vector<int16_t> pcm(bytes.size() / 2);
  memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  decode_result r = frames_of_pcm(pcm, channels);
  if (rc != 0) {
    r.stopped = true;
    // system() returns a wait status, not the exit code itself, so the code has to be unpacked; -1
    // is reported when the shell did not exit normally.
    r.message = "exit status " + std::to_string(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
  }
  return r;
}

// Figures summed over the versions of one kind of damage (truncation has five).
struct pcm_sum {
  // Holds only the six frame counts that add() sums. The stopped flag and the kept duration are
  // totalled in the fields below, so they must not be read from here.
  frame_counts f;
  int runs = 0, stopped = 0;
  double kept = 0;
  // Counts are added up, while `kept` adds one ratio per version and the row printers divide it by
  // `runs`. Each version thus weighs the same whatever its length: ratios 0.2 and 0.6 print as
  // 0.400.
  void add(const frame_counts &g) {
    ++runs;
    stopped += g.stopped;
    kept += g.duration_kept;
    f.clean_frames += g.clean_frames;
    f.out_frames += g.out_frames;
    f.exact += g.exact;
    f.differing += g.differing;
    f.lost += g.lost;
  }
};

struct ours_sum : pcm_sum {
  ours_figures o;
  // Hides the base add() rather than overriding it, so it has to call it itself; a call through a
  // pcm_sum reference would leave `o` unsummed. The shared frame counts go to the base's `f`, the
  // figures that only our decoder has go to `o`, and row_ours reads each from its own place.
  void add(const ours_figures &g) {
    pcm_sum::add(g);
    o.lost_removed += g.lost_removed;
    o.lost_unreported += g.lost_unreported;
    o.failed += g.failed;
    o.false_good += g.false_good;
    o.false_failed += g.false_failed;
    o.wrongly_good += g.wrongly_good;
    o.places += g.places;
    o.places_reported += g.places_reported;
    // The lists are joined, not averaged per version, so the maximum and mean printed later cover
    // each single recovery with equal weight.
    o.recovery.insert(o.recovery.end(), g.recovery.begin(), g.recovery.end());
    o.garbage_ranges += g.garbage_ranges;
    o.garbage_decoded += g.garbage_decoded;
    o.garbage_in_good += g.garbage_in_good;
    o.garbage_unreported += g.garbage_unreported;
  }
};

std::string stopped_text(int stopped, int runs) {
  if (runs == 1) return stopped ? "yes" : "no";
  return std::to_string(stopped) + " of " + std::to_string(runs);
}

// Gives the largest value and the mean: 1, 2 and 6 become "6 / 3.00". The early return for an
// empty list also keeps the division from having a zero count.
std::string recovery_text(const std::vector<int> &r) {
  if (r.empty()) return "—";
  int worst = 0;
  double sum = 0;
  for (int v : r) {
    worst = v > worst ? v : worst;
    sum += v;
  }
  char buf[48];
  snprintf(buf, sizeof buf, "%d / %.2f", worst, sum / static_cast<double>(r.size()));
  return buf;
}

void row_ours(const std::string &kind, const ours_sum &s) {
  const frame_counts &c = s.f;
  const ours_figures &f = s.o;
  // The order of the arguments must follow the header that main prints. At least one version must
  // have been added, since `kept` is divided by `runs`.
  printf("| %s | aacdec | %zu (%zu) | %.3f | %zu of %zu | %zu | %zu | %zu | %zu / %zu | %zu | %zu | %s | %s |\n",
         kind.c_str(), f.places, f.places_reported, s.kept / s.runs, c.exact, c.clean_frames, c.differing, c.lost,
         f.failed, f.false_good, f.false_failed, f.wrongly_good, f.lost_unreported, recovery_text(f.recovery).c_str(),
         stopped_text(s.stopped, s.runs).c_str());
}

// The cell for places stays blank because the damage is the same as in the aacdec row above it.
// The five dashes stand in the columns from "failed" to "recovery", which are filled from
// ours_sum's own figures and have no counterpart in pcm_sum.
void row_pcm(const std::string &kind, const char *name, const pcm_sum &s) {
  const frame_counts &f = s.f;
  printf("| %s | %s | | %.3f | %zu of %zu | %zu | %zu | — | — | — | — | — | %s |\n", kind.c_str(), name,
         s.kept / s.runs, f.exact, f.clean_frames, f.differing, f.lost, stopped_text(s.stopped, s.runs).c_str());
}

// ---- M4A: an AAC track in MP4 ----------------------------------------------
//
// The frames of a file in MP4 are not in its bytes one after the other, so
// its rows measure less than the table's: each decoder's output, cut into
// frames of 1024 samples, against its own decode of the clean file; "in
// place" counts the clean frames that come out identical at their own
// position (timing kept), "found" those that come out identical anywhere (a
// decoder that drops a failed frame shifts the rest but keeps them).

bool is_mp4(const std::vector<uint8_t> &b) { return b.size() >= 8 && memcmp(&b[4], "ftyp", 4) == 0; }

// Our decode of the file by name (as the command-line decoder reads it).
decode_result ours_by_name(const std::string &path) {
  decode_result r;
  aacdec_stream *s = aacdec_stream_open_file(path.c_str(), nullptr, nullptr);
  if (!s) {
    r.stopped = true;
    return r;
  }
  std::vector<int16_t> pcm;
  int channels = 0, rc;
  aacdec_stream_frame f;
  // The loop ends on the first result that is not a frame. `rc` is declared outside it because its
  // last value later tells an error from an ordinary end.
  while ((rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
    channels = f.channels;
    pcm.insert(pcm.end(), f.pcm, f.pcm + static_cast<size_t>(f.samples) * static_cast<size_t>(f.channels));
  }
  aacdec_stream_close(s);
  // This replaces the whole result, so `stopped` can only be set after it.
  r = frames_of_pcm(pcm, channels);
  r.stopped = rc == AACDEC_STREAM_ERROR;
  return r;
}

// Unlike run_external, this names no input format and forces no channel count or rate, leaving
// ffmpeg to work out the container itself. `channels` is used only to cut the samples into frames.
decode_result ffmpeg_by_name(const std::string &path, int channels, const std::string &work) {
  const std::string out = work + "/out.s16";
  remove(out.c_str());
  const int rc = system(("ffmpeg -nostdin -v quiet -y -i " + quoted(path) + " -f s16le " + quoted(out) +
                         " >/dev/null 2>&1").c_str());
  const std::vector<uint8_t> bytes = read_file(out);
  std::vector<int16_t> pcm(bytes.size() / 2);
  memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  decode_result r = frames_of_pcm(pcm, channels);
  r.stopped = rc != 0;
  return r;
}

// The shares of the clean frames kept in place and anywhere.
void kept_frames(const decode_result &clean, const decode_result &got, double *in_place, double *found) {
  // A set makes the search for a frame at any position cheap. It also drops repeats, so one
  // surviving silent frame counts as found for each identical silent frame of the clean decode.
  // With clean frames A B C D and output A C D, one of four is in place and three of four are
  // found.
  std::set<std::vector<int16_t>> out;
  for (const out_frame &f : got.frames) out.insert(f.pcm);
  size_t place = 0, any = 0;
  for (size_t i = 0; i < clean.frames.size(); ++i) {
    if (i < got.frames.size() && got.frames[i].pcm == clean.frames[i].pcm) ++place;
    if (out.count(clean.frames[i].pcm)) ++any;
  }
  // With no clean frames the divisor becomes 1, so both shares are 0 instead of 0/0.
  const double n = clean.frames.empty() ? 1.0 : static_cast<double>(clean.frames.size());
  *in_place = static_cast<double>(place) / n;
  *found = static_cast<double>(any) / n;
}

int m4a_table(const std::string &name, const std::string &path, const std::vector<uint8_t> &clean, uint64_t seed,
              bool use_ffmpeg, const std::string &work) {
  const decode_result ours_clean = ours_by_name(path);
  if (ours_clean.frames.empty() || ours_clean.stopped) {
    fprintf(stderr, "damage_table: %s: our decoder gives no audio for the clean file\n", path.c_str());
    return 1;
  }
  const int channels = ours_clean.frames[0].channels;
  const decode_result ffmpeg_clean = use_ffmpeg ? ffmpeg_by_name(path, channels, work) : decode_result{};
  // The media data: the bytes after the first mdat box's header.
  size_t media = 0;
  // Searches for the four type bytes without walking the boxes. It starts at 4 because a box's
  // size field comes before its type. A type at byte 40 gives media data from byte 44; with no
  // match `media` stays 0.
  for (size_t i = 4; i + 4 <= clean.size(); ++i)
    if (memcmp(&clean[i], "mdat", 4) == 0) {
      media = i + 4;
      break;
    }
  struct row {
    const char *kind;
    double rate;  // bit flips per bit; 0: truncation
    bool media_only;
  } rows[] = {{"bit flips 1e-5, media data", 1e-5, true},
              {"bit flips 1e-4, media data", 1e-4, true},
              {"bit flips 1e-3, media data", 1e-3, true},
              {"bit flips 1e-4, whole file", 1e-4, false},
              {"truncation (20 to 95 %)", 0, false}};
  constexpr int kVersions = 5;
  printf("\n### %s\n\nMP4 (AAC track), %d channels, %zu frames of output, %zu bytes; %d versions per row, seed %llu\n\n",
         name.c_str(), channels, ours_clean.frames.size(), clean.size(), kVersions,
         static_cast<unsigned long long>(seed));
  printf("| damage | ours in place | ffmpeg in place | ours found | ffmpeg found |\n|---|---|---|---|---|\n");
  int k = 0;
  for (const row &w : rows) {
    // The first index is the decoder (0 ours, 1 ffmpeg), the second the measure (0 in place, 1
    // found).
    double sum[2][2] = {};
    for (int v = 0; v < kVersions; ++v) {
      // Each version has a seed of its own, so its damage does not depend on the rows before it.
      // With seed 1, row 2 and version 3 get 1000 + 100 + 20 + 3 = 1123. The factor 10 leaves room
      // for ten versions in a row before seeds would repeat.
      rng r(seed * 1000 + 100 + static_cast<uint64_t>(k) * 10 + static_cast<uint64_t>(v));
      std::vector<uint8_t> d = clean;
      if (w.rate > 0) {
        const size_t lo = w.media_only ? media : 0;
        const uint64_t bits = (d.size() - lo) * 8;
        // The count is rounded down but never below one, so a small file is still damaged: 30,000
        // bytes are 240,000 bits and get 2 flips at 1e-5, while 5,000 bytes would get 0.4 and are
        // raised to 1.
        const uint64_t flips = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(bits) * w.rate));
        for (uint64_t i = 0; i < flips; ++i) {
          // `b` is a bit number counted from the start of the file: 35 means byte 4, mask 8.
          // Positions are drawn independently, so a bit drawn twice returns to its clean value.
          const uint64_t b = lo * 8 + r.below(bits);
          d[b >> 3] ^= static_cast<uint8_t>(1u << (b & 7));
        }
      } else {
        // Keeps a fifth of the file plus a random part of up to three quarters: 1,000 bytes are
        // cut to between 200 and 949.
        d.resize(d.size() / 5 + r.below(d.size() * 3 / 4));
      }
      const std::string in = work + "/" + name + "-" + std::to_string(k) + "-" + std::to_string(v) + ".m4a";
      if (!write_file(in, d)) {
        fprintf(stderr, "damage_table: cannot write %s\n", in.c_str());
        return 1;
      }
      double p, f;
      kept_frames(ours_clean, ours_by_name(in), &p, &f);
      // Adding a fifth of each version's share leaves the mean in `sum`, with no division needed
      // when printing.
      sum[0][0] += p / kVersions;
      sum[0][1] += f / kVersions;
      if (use_ffmpeg) {
        kept_frames(ffmpeg_clean, ffmpeg_by_name(in, channels, work), &p, &f);
        sum[1][0] += p / kVersions;
        sum[1][1] += f / kVersions;
      }
    }
    if (use_ffmpeg)
      printf("| %s | %.1f %% | %.1f %% | %.1f %% | %.1f %% |\n", w.kind, 100 * sum[0][0], 100 * sum[1][0],
             100 * sum[0][1], 100 * sum[1][1]);
    else
      printf("| %s | %.1f %% | — | %.1f %% | — |\n", w.kind, 100 * sum[0][0], 100 * sum[0][1]);
    fflush(stdout);
    ++k;
  }
  return 0;
}

int usage() {
  fprintf(stderr,
          "usage: damage_table [--seed N] [--work DIR] [--no-ffmpeg] [--no-faad] [--detail] NAME=STREAM...\n"
          "  STREAM: a clean ADTS or LOAS stream, or an M4A file (AAC in MP4)\n"
          "  --detail  each fault counted, and our decoder's skip and failure events, on standard error\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t seed = 1;
  std::string work = "/tmp/damage_table";
  bool use_ffmpeg = true, use_faad = true, detail = false;
  std::vector<std::pair<std::string, std::string>> streams;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value matches only if another argument follows, so a trailing --seed
    // ends in usage(). Streams are split at the first '=', which lets the path contain more of
    // them.
    if (a == "--seed" && i + 1 < argc) seed = strtoull(argv[++i], nullptr, 10);
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--no-ffmpeg") use_ffmpeg = false;
    else if (a == "--no-faad") use_faad = false;
    else if (a == "--detail") detail = true;
    else if (a.find('=') != std::string::npos && a[0] != '-')
      streams.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
    else return usage();
  }
  if (streams.empty()) return usage();
  if (system(("mkdir -p " + quoted(work)).c_str()) != 0) {
    fprintf(stderr, "damage_table: cannot make %s\n", work.c_str());
    return 1;
  }
  // ffmpeg has to be added first, because the MP4 branch looks only at the first entry to learn
  // whether it is in use.
  std::vector<external> externals;
  if (use_ffmpeg) {
    if (!have("ffmpeg")) fprintf(stderr, "damage_table: ffmpeg not found, left out\n");
    else externals.push_back({"ffmpeg", false});
  }
  if (use_faad) {
    if (!have("faad")) fprintf(stderr, "damage_table: faad not found, left out\n");
    else externals.push_back({"faad", true});
  }

  for (const auto &[name, path] : streams) {
    const std::vector<uint8_t> clean = read_file(path);
    if (is_mp4(clean)) {
      const bool ffmpeg = !externals.empty() && strcmp(externals[0].name, "ffmpeg") == 0;
      if (m4a_table(name, path, clean, seed, ffmpeg, work) != 0) return 1;
      continue;
    }
    form f;
    std::vector<span> frames;
    std::string why;
    if (!detect_form(clean, &f) || !index_frames(clean, f, &frames, &why)) {
      fprintf(stderr, "damage_table: %s: not a clean ADTS or LOAS stream%s%s\n", path.c_str(),
              why.empty() ? "" : ": ", why.c_str());
      return 1;
    }
    const decode_result ours_clean = decode_ours(clean);
    // The clean decode is the yardstick for each later comparison, so it must yield exactly one
    // output frame per indexed frame, and at least one, as frames[0] is read next.
    if (ours_clean.frames.size() != frames.size() || ours_clean.frames.empty()) {
      fprintf(stderr, "damage_table: %s: the clean stream gives %zu frames for %zu headers\n", path.c_str(),
              ours_clean.frames.size(), frames.size());
      return 1;
    }
    const int channels = ours_clean.frames[0].channels;
    const int rate = ours_clean.sample_rate;
    const std::string clean_path = work + "/" + name + "-clean" + (f == form::adts ? ".aac" : ".loas");
    if (!write_file(clean_path, clean)) {
      fprintf(stderr, "damage_table: cannot write %s\n", clean_path.c_str());
      return 1;
    }
    // Both vectors run parallel to `externals` and share its index. A decoder that cannot read
    // this form still gets an empty result, which keeps the positions aligned.
    std::vector<decode_result> ext_clean;
    std::vector<bool> ext_used;
    for (const external &x : externals) {
      ext_used.push_back(!(x.adts_only && f == form::loas));
      ext_clean.push_back(ext_used.back() ? run_external(x, clean_path, f, channels, rate, work) : decode_result{});
    }

    // The damaged versions: one stream per kind, truncation at five places.
    std::vector<std::vector<damaged>> kinds;
    // Each kind of damage has a fixed seed, 1001 to 1006 for seed 1, so a run can be repeated
    // exactly and one kind does not disturb another.
    kinds.push_back({flip_bits(clean, frames, 1e-5, seed * 1000 + 1)});
    kinds.push_back({flip_bits(clean, frames, 1e-4, seed * 1000 + 2)});
    kinds.push_back({flip_bits(clean, frames, 1e-3, seed * 1000 + 3)});
    kinds.push_back({remove_ranges(clean, frames, 50, seed * 1000 + 4)});
    kinds.push_back({insert_garbage(clean, frames, f, 50, seed * 1000 + 5)});
    {
      rng r(seed * 1000 + 6);
      std::vector<damaged> cuts;
      // Leaves at least about a tenth of the stream and always removes something: 10,000 bytes are
      // cut to between 1,000 and 9,999. One generator serves all five draws, so the cuts differ.
      for (int i = 0; i < 5; ++i) cuts.push_back(truncate(clean, frames, clean.size() / 10 + r.below(clean.size() * 9 / 10)));
      kinds.push_back(std::move(cuts));
    }

    const double seconds = static_cast<double>(frames.size()) * 1024.0 / rate;
    printf("\n### %s\n\n%s, %d Hz, %d channels, %zu frames (%.1f s), %zu bytes; seed %llu\n\n", name.c_str(),
           f == form::adts ? "ADTS" : "LOAS/LATM", rate, channels, frames.size(), seconds, clean.size(),
           static_cast<unsigned long long>(seed));
    printf("| damage | decoder | places (reported) | duration kept | exact frames | differing | lost | failed | "
           "false frames (good / failed) | wrongly good | lost unreported | recovery max / mean | stopped |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Held back until the last row is out, because text between rows would break up the markdown
    // table.
    std::vector<std::string> garbage_notes;
    for (const std::vector<damaged> &versions : kinds) {
      const std::string kind = versions.size() == 1 ? versions[0].kind : "truncation (" + std::to_string(versions.size()) + " cuts)";
      ours_sum ours;
      std::vector<pcm_sum> ext(externals.size());
      for (const damaged &d : versions) {
        std::vector<std::string> lines;
        const decode_result out = decode_ours(d.bytes);
        ours.add(compare_ours(ours_clean, d, out, detail ? &lines : nullptr));
        for (const std::string &l : lines) fprintf(stderr, "%s, %s: %s\n", name.c_str(), d.kind.c_str(), l.c_str());
        if (detail)
          for (const report_event &e : out.events)
            if (e.kind == AACDEC_STREAM_EVENT_SKIPPED || e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED)
              fprintf(stderr, "%s, %s: event %d at byte %llu, %llu bytes, status %d\n", name.c_str(), d.kind.c_str(),
                      e.kind, static_cast<unsigned long long>(e.offset), static_cast<unsigned long long>(e.count),
                      e.status);
        // Kept in the work folder, to be looked at or decoded again.
        std::string slug;
        // Turns the kind into part of a file name: letters, digits and hyphens stay, each run of
        // other characters becomes one underscore, and leading ones vanish. "bit flips 1e-5" would
        // give "bit_flips_1e-5".
        for (char c : d.kind)
          if (isalnum(static_cast<unsigned char>(c)) || c == '-') slug += c;
          else if (!slug.empty() && slug.back() != '_') slug += '_';
        const std::string in = work + "/" + name + "-" + slug + (f == form::adts ? ".aac" : ".loas");
        if (!write_file(in, d.bytes)) {
          fprintf(stderr, "damage_table: cannot write %s\n", in.c_str());
          return 1;
        }
        for (size_t x = 0; x < externals.size(); ++x)
          if (ext_used[x]) ext[x].add(compare_pcm(ext_clean[x], d, run_external(externals[x], in, f, channels, rate, work)));
      }
      row_ours(kind, ours);
      if (ours.o.garbage_ranges)
        garbage_notes.push_back(kind + ": inserted ranges " + std::to_string(ours.o.garbage_ranges) +
                                ", not wholly reported " + std::to_string(ours.o.garbage_unreported) +
                                ", frames decoded from inserted bytes " + std::to_string(ours.o.garbage_decoded) +
                                ", frames with inserted bytes inside that came out good and materially different " +
                                std::to_string(ours.o.garbage_in_good));
      // A decoder that was not run has a sum with zero runs, and row_pcm would divide by that, so
      // its row is printed separately.
      for (size_t x = 0; x < externals.size(); ++x) {
        if (ext_used[x]) row_pcm(kind, externals[x].name, ext[x]);
        else printf("| %s | %s | cannot read this form | | | | | | | | | | |\n", kind.c_str(), externals[x].name);
      }
      fflush(stdout);
    }
    if (!garbage_notes.empty()) printf("\n");
    for (const std::string &note : garbage_notes) printf("aacdec, %s.\n", note.c_str());
  }
  return 0;
}
