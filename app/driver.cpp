// SPDX-License-Identifier: MIT
#include "app/driver.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/elapsed_time.h"
#include "app/encoding_sink.h"
#include "app/output_name.h"
#include "bitmap/bitmap_reader.h"
#include "io/buffered_io.h"
#include "io/byte_buffer.h"
#include "output/output.h"
#include "platform/files.h"
#include "platform/process.h"
#include "qoi/qoi.h"

namespace ombrix {

// The banner is fixed text; the build passes the project's version in, so
// that the two cannot drift apart.
static_assert(kBanner.starts_with("Ombrix v" OMBRIX_VERSION_MAJOR_MINOR " "),
              "the banner's version and the project's major.minor version disagree");

namespace {

// The last argument after the program's own path that is not an option.
// Empty arguments name no file and are passed over like options.
std::string choose_input(std::span<const std::string> arguments) {
  std::string chosen;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].empty() || arguments[i][0] == '-') continue;
    chosen = arguments[i];
  }
  return chosen;
}

// Bytes of stored rows read at a time from a file that can be read at
// offsets, at most: small enough that a band, just copied in by the read,
// is encoded from the core's own cache (half a megabyte fits the L2 of
// current x86 cores; 128 kB to 4 MB measured alike within a few per cent on
// the Xeon in bench/RESULTS.md, 4 MB the slowest). The encoder's buffer
// holds the worst case of a band's pixels, so the whole run needs about two
// megabytes whatever the picture's size.
constexpr std::size_t kBandBytes = std::size_t{512} << 10;
constexpr std::size_t kPageBytes = 4096;

// The band for a picture of `stored` bytes of rows. Each band costs a read
// and a write call; each page of the band and of the encoder's buffer
// costs a page the system must find, which under a hypervisor (the AMD
// EPYC in bench/RESULTS.md) took 5 to 15 us against 1 to 2 us a call. The
// sum is least near the square root of 1024 x the stored bytes: a page for
// a 64 x 64 picture, 14 kB for 256 x 256, 210 kB for a 5120 x 2880
// photograph; never under a page nor over kBandBytes.
std::size_t band_bytes(const bitmap::Layout& layout) {
  const std::uint64_t stored = layout.rows().stored_size();
  const auto best = static_cast<std::uint64_t>(std::sqrt(1024.0 * static_cast<double>(stored)));
  const std::uint64_t pages = (best + kPageBytes - 1) / kPageBytes * kPageBytes;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(pages, kPageBytes, kBandBytes));
}

// Put together in place: a failure to remove the replaced file is
// reported after the output has its name, when nothing may allocate.
void print_failed_step(Console& console, std::string_view lead, std::string_view operation,
                       std::string_view path, std::string_view message) {
  LineInPlace line(console);
  line << lead << operation << " " << path << ": " << message << "\n";
  line.write();
}

void print_save_error(Console& console, std::string_view operation, std::string_view path,
                      std::string_view message) {
  print_failed_step(console, "Error saving file: ", operation, path, message);
}

// Writes the header, then the chunk stream as it is encoded, through a
// buffered writer; the system's text of the first failure, empty when
// every byte was written.
std::string write_output(platform::File& file, std::span<const std::uint8_t> header,
                         bitmap::PictureSource& picture, std::span<std::uint8_t> encoding) {
  BufferedWriter writer(file);
  writer.write(header);
  EncodingSink sink(encoding, writer);
  picture.send(sink);
  sink.finish();
  writer.flush();
  return writer.error();
}

// What became of writing and publishing an output.
enum class Saved {
  saved,         // the output has its name (what it replaced may be reported as left)
  failed,        // reported; the old output is as it was, or as far as writing in place got
  name_refused,  // the name would not take the finished file; nothing was changed
};

// Writes the output that was opened and gives it its name, printing every
// failure, naming the output. A name that refuses the finished file is
// left for writing in place to try.
Saved write_and_publish(Console& console, const std::string& name, output::OutputOpenResult opened,
                        std::span<const std::uint8_t> header, bitmap::PictureSource& picture,
                        std::span<std::uint8_t> encoding) {
  if (!opened.output.is_open()) {
    print_save_error(console, "open", name, opened.error);
    return Saved::failed;
  }
  const std::string write_error = write_output(opened.output.file(), header, picture, encoding);
  if (!write_error.empty()) {
    opened.output.discard();
    print_save_error(console, "write", name, write_error);
    return Saved::failed;
  }
  const output::Published published = opened.output.publish();
  switch (published.outcome) {
    case output::Published::Outcome::published:
      return Saved::saved;
    case output::Published::Outcome::write_in_place_instead:
      return Saved::name_refused;
    case output::Published::Outcome::failed:
      print_save_error(console, published.operation, name, published.message());
      return Saved::failed;
    case output::Published::Outcome::replaced_file_stays:
      // The new picture has the name; what the name held before could not
      // be removed from its hidden name (or put back). Not an error line: a
      // script that reads "Error saving file:" as "not converted" stays right.
      print_failed_step(console, "Saved, but the replaced file stays: ", published.operation,
                        published.path, published.message());
      return Saved::saved;
  }
  return Saved::failed;  // not reached: every outcome is handled above
}

// Saves the picture under `name`: whole, or not at all with the old output
// kept, wherever the name can be replaced; otherwise (a name that refuses a
// rename) over the file that has the name, encoding the picture again. The
// output is closed before returning. Once the output may have its name,
// nothing is allocated to the end of the run, so that "Not enough memory
// for this image." always means that nothing new was written.
void save(Console& console, const std::string& name, const platform::File& input,
          std::span<const std::uint8_t> header, bitmap::PictureSource& picture,
          std::span<std::uint8_t> encoding) {
  if (write_and_publish(console, name, output::open_output(name, input), header, picture, encoding) ==
      Saved::name_refused) {
    write_and_publish(console, name, output::open_output_in_place(name, input), header, picture, encoding);
  }
}

// The picture's rows from wherever the input can give them, and what holds
// them: a band at a time for a file that can be read at offsets, from its
// last stored row up when it is stored bottom-up; the whole picture for
// anything else (a pipe, say), which can only be read from the front.
struct PictureRows {
  ByteBuffer buffers;  // the band, then the encoder's buffer, in one mapping
  std::span<std::uint8_t> encoding;
  std::optional<FileAtOffsets> file;
  std::optional<bitmap::RowBands> bands;
  bitmap::ReadResult whole;
  std::optional<bitmap::WholeImage> whole_picture;
  bitmap::PictureSource* source = nullptr;
};

// Makes `rows` ready to send the picture, printing a short file's load
// error; false when the memory for it cannot be had.
bool read_picture(platform::File& input, ByteSource& reader, const bitmap::Layout& layout,
                  const std::string& path, Console& console, PictureRows& rows) {
  // The encoder's buffer holds the worst case of a band's pixels, so that
  // each band is encoded in one piece.
  const std::size_t band = band_bytes(layout);
  const std::size_t encoding = encoding_buffer_size(band / 3);
  if (const std::optional<std::uint64_t> size = input.size_if_positioned()) {
    // One mapping for both: a call fewer each way, and under a hypervisor
    // giving memory back costs more than the pages themselves.
    rows.buffers = ByteBuffer::allocate(band + encoding);
    if (!rows.buffers.valid()) return false;
    rows.encoding = rows.buffers.span().subspan(band);
    rows.source = &rows.bands.emplace(bitmap::place_rows(layout, *size), rows.file.emplace(input),
                                      *size, rows.buffers.span().first(band), path, console);
    rows.bands->report_short_file();
    return true;
  }
  rows.whole = bitmap::read_stored_rows(reader, layout, path, console);
  if (rows.whole.outcome != bitmap::Outcome::loaded) return false;
  rows.source = &rows.whole_picture.emplace(rows.whole.image);
  rows.buffers = ByteBuffer::allocate(encoding);
  if (!rows.buffers.valid()) return false;
  rows.encoding = rows.buffers.span();
  return true;
}

}  // namespace

void run(std::span<const std::string> arguments, Console& console) {
  print_line(console, kBanner);
  print_line(console, kRule);
  if (arguments.size() < 2) {
    print_line(console, kAbout);
    print_line(console, kUsage);
    return;
  }

  const std::string input_path = choose_input(arguments);
  const std::uint64_t start = platform::monotonic_ns();
  platform::OpenResult opened = platform::open_for_reading(input_path);
  if (!opened.file.is_open()) {
    print_line(console, kCannotOpen);
    return;
  }
  platform::File& input = opened.file;
  BufferedReader reader(input);
  print_line(console, kIn, input_path);

  const bitmap::HeaderResult headers = bitmap::read_headers(reader, console);
  if (headers.outcome != bitmap::Outcome::loaded) return;  // `input` closes on the way out
  const bitmap::Layout& layout = headers.layout;

  PictureRows rows;
  if (!read_picture(input, reader, layout, input_path, console, rows)) {
    print_line(console, kNoMemory);
    return;
  }
  const auto header = qoi::make_header(static_cast<std::uint32_t>(layout.width),
                                       static_cast<std::uint32_t>(layout.height), 3);

  const std::string name = output_name(input_path, platform::path_separators());
  print_line(console, kSavingAs, name);
  save(console, name, input, header, *rows.source, rows.encoding);

  LineInPlace finished(console);
  finished << "Finished in " << format_elapsed(platform::monotonic_ns() - start).view();
  finished.write();
  input.close_quietly();
}

}  // namespace ombrix
