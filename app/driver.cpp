// SPDX-License-Identifier: MIT
#include "app/driver.h"

#include <algorithm>
#include <optional>
#include <string>

#include "app/elapsed_time.h"
#include "app/output_name.h"
#include "bitmap/bitmap_reader.h"
#include "io/buffered_io.h"
#include "io/byte_buffer.h"
#include "platform/platform.h"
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

// Gives encoded rows back to the system in stretches of a few megabytes,
// so that the stored rows shrink while the output grows and the two are
// never both resident at full size.
class RowReleaser {
 public:
  explicit RowReleaser(bitmap::Image& image) : image_(image) {}

  void encoded(std::size_t k) {
    constexpr std::size_t kStep = std::size_t{4} << 20;
    const std::size_t offset = image_.row_offset(k);
    if (begin_ == end_) begin_ = end_ = offset;
    begin_ = std::min(begin_, offset);
    end_ = std::max(end_, offset + image_.stride);
    if (end_ - begin_ >= kStep) {
      platform::release_memory(image_.stored.data() + begin_, end_ - begin_);
      begin_ = end_ = 0;
    }
  }

 private:
  bitmap::Image& image_;
  std::size_t begin_ = 0, end_ = 0;  // of `stored`: encoded, not yet released
};

// Encodes the picture row by row, top row first, straight from the rows as
// the file stored them; the output is committed only a step ahead of the
// encoder. Rows that never came from the file are black and are encoded
// as such without reading them, so a short file that promises a huge
// picture costs what its output costs. Empty when memory cannot be had.
std::optional<std::size_t> encode_image(bitmap::Image& image, ByteBuffer& out) {
  qoi::Encoder encoder(image.channels, out.span());
  RowReleaser releaser(image);
  const std::size_t row_worst_case = qoi::worst_case_size(image.width, image.channels);
  for (std::size_t k = 0; k < image.height;) {
    if (!image.row_arrived(k)) {
      std::size_t end = k + 1;
      while (end < image.height && !image.row_arrived(end)) ++end;
      const std::size_t pixels = (end - k) * image.width;
      if (!out.commit_through(encoder.written() + qoi::worst_case_zeros_size(pixels, image.channels))) {
        return std::nullopt;
      }
      encoder.add_zeros(pixels);
      k = end;
      continue;
    }
    if (!out.commit_through(encoder.written() + row_worst_case)) return std::nullopt;
    encoder.add(image.row(k));
    releaser.encoded(k);
    ++k;
  }
  return encoder.finish();
}

void print_save_error(Console& console, std::string_view operation, const std::string& path,
                      const std::string& message) {
  console.write("Error saving file: " + std::string(operation) + " " + path + ": " + message +
                "\n");
}

// Writes header and chunk stream through a buffered writer; the system's
// text of the first failure, empty when every byte was written.
std::string write_output(platform::File& file, std::span<const std::uint8_t> header,
                         std::span<const std::uint8_t> body) {
  BufferedWriter writer(file);
  writer.write(header);
  writer.write(body);
  writer.flush();
  return writer.error();
}

// Writes header and chunk stream to the output that was opened and gives
// it its name, printing every failure, naming the output. False when the
// name could not be taken (nothing was changed), so that writing in place
// may still work.
bool write_and_publish(Console& console, const std::string& name,
                       platform::OutputOpenResult opened, std::span<const std::uint8_t> header,
                       std::span<const std::uint8_t> body) {
  if (!opened.output.is_open()) {
    print_save_error(console, "open", name, opened.error);
    return true;
  }
  const std::string write_error = write_output(opened.output.file(), header, body);
  if (!write_error.empty()) {
    opened.output.discard();
    print_save_error(console, "write", name, write_error);
    return true;
  }
  const platform::SaveStep published = opened.output.publish();
  if (published.write_in_place_instead) return false;
  if (published.failed()) {
    print_save_error(console, published.operation, published.path.empty() ? name : published.path,
                     published.error);
  }
  return true;
}

// Saves header and chunk stream under `name`: whole, or not at all with the
// old output kept, wherever the name can be replaced; otherwise (a name
// that refuses a rename) over the file that has the name, as the program
// did before. The output is closed before returning.
void save(Console& console, const std::string& name, const platform::File& input,
          std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  if (!write_and_publish(console, name, platform::open_output(name, input), header, body)) {
    write_and_publish(console, name, platform::open_output_in_place(name, input), header, body);
  }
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

  bitmap::ReadResult bitmap = bitmap::read_bitmap(reader, input_path, console);
  if (bitmap.outcome != bitmap::Outcome::loaded) {
    if (bitmap.outcome == bitmap::Outcome::out_of_memory) print_line(console, kNoMemory);
    return;  // `input` closes on the way out
  }
  bitmap::Image& image = bitmap.image;

  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  ByteBuffer encoded = ByteBuffer::reserve(qoi::worst_case_size(pixel_count, image.channels));
  const std::optional<std::size_t> length =
      encoded.valid() ? encode_image(image, encoded) : std::nullopt;
  if (!length) {
    print_line(console, kNoMemory);
    return;
  }
  const auto header = qoi::make_header(image.width, image.height, image.channels);

  const std::string name = output_name(input_path, platform::path_separators());
  print_line(console, kSavingAs, name);
  save(console, name, input, header, encoded.span().first(*length));

  console.write("Finished in " + format_elapsed(platform::monotonic_ns() - start));
  input.close();
}

}  // namespace ombrix
