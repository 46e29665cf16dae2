#include "sound_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "failure.h"
#include "wav.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

struct ContainerName {
  const char* name;
  Container container;
  const char* label;
};

constexpr ContainerName kContainers[] = {
    {"wav", Container::kWav, "WAV"},        {"rf64", Container::kRf64, "RF64"},     {"w64", Container::kW64, "W64"},
    {"aiff", Container::kAiff, "AIFF"},     {"aif", Container::kAiff, "AIFF"},      {"aifc", Container::kAiff, "AIFF"},
    {"au", Container::kAu, "AU"},           {"snd", Container::kAu, "AU"},          {"flac", Container::kFlac, "FLAC"},
    {"ogg", Container::kOgg, "Ogg Vorbis"}, {"oga", Container::kOgg, "Ogg Vorbis"},
};

struct EncodingName {
  const char* name;
  Encoding encoding;
  const char* label;
};

constexpr EncodingName kEncodings[] = {
    {"float", Encoding::kFloat, "32-bit float"},
    {"pcm16", Encoding::kPcm16, "16-bit PCM"},
    {"pcm24", Encoding::kPcm24, "24-bit PCM"},
    {"vorbis", Encoding::kVorbis, "Vorbis"},
};

constexpr const char* kFormatHelp =
    "a container (wav, rf64, w64, aiff, au, flac, ogg), an encoding (float, pcm16, pcm24) or both, like "
    "flac:pcm24";

// RIFF, AIFF and AU count their sizes in 32 bits; leave room for the header's own chunks.
constexpr uint64_t kThirtyTwoBitLimit = 0xFFFFFFFFull - 4096;

std::optional<Container> ContainerOf(const std::string& text)
{
  for (const ContainerName& c : kContainers)
    if (text == c.name) return c.container;
  return std::nullopt;
}

std::optional<Encoding> EncodingOf(const std::string& text)
{
  for (const EncodingName& e : kEncodings)
    if (text == e.name) return e.encoding;
  return std::nullopt;
}

const char* ContainerLabel(Container container)
{
  for (const ContainerName& c : kContainers)
    if (c.container == container) return c.label;
  return "WAV";
}

int BytesPerSample(Encoding encoding)
{
  switch (encoding) {
    case Encoding::kPcm16:
      return 2;
    case Encoding::kPcm24:
      return 3;
    default:
      return 4;
  }
}

int SndfileFormat(const SoundFormat& format)
{
  int major = SF_FORMAT_WAV;
  switch (format.container) {
    case Container::kWav:
      // 32-bit float as WAVE_FORMAT_EXTENSIBLE, the header other tools expect of a format other than PCM.
      major = format.encoding == Encoding::kFloat ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
      break;
    case Container::kRf64:
      major = SF_FORMAT_RF64;
      break;
    case Container::kW64:
      major = SF_FORMAT_W64;
      break;
    case Container::kAiff:
      major = SF_FORMAT_AIFF;
      break;
    case Container::kAu:
      major = SF_FORMAT_AU;
      break;
    case Container::kFlac:
      major = SF_FORMAT_FLAC;
      break;
    case Container::kOgg:
      major = SF_FORMAT_OGG;
      break;
  }
  switch (format.encoding) {
    case Encoding::kPcm16:
      return major | SF_FORMAT_PCM_16;
    case Encoding::kPcm24:
      return major | SF_FORMAT_PCM_24;
    case Encoding::kVorbis:
      return major | SF_FORMAT_VORBIS;
    default:
      return major | SF_FORMAT_FLOAT;
  }
}

std::string Errno()
{
  return std::strerror(errno);
}

// The folder a name is created in.
std::string FolderOf(const std::string& path)
{
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string Mebibytes(uint64_t bytes)
{
  return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

// A render that cannot fit on its file system is refused before it starts, naming both sizes; while it is
// written the old file still takes its room, so the whole new size must be free. A compressed file is
// checked with the most it can take (FLAC: its samples stored verbatim; Vorbis: a byte a sample, more than
// its highest quality needs). The size of a stream is its reader's business: it is said, not checked.
void CheckRoom(SoundOutput* out, const std::string& final_path, uint64_t data_bytes)
{
  const Container c = out->format.container;
  const bool compressed = c == Container::kFlac || c == Container::kOgg;
  const uint64_t bytes = (c == Container::kOgg ? data_bytes / 4 : data_bytes) + 4096;  // and the header
  if (out->stream) {
    out->note += std::string(out->note.empty() ? "" : "; ") + "written as a stream of " + (compressed ? "up to " : "") +
                 Mebibytes(bytes) + ": its room was not checked";
    return;
  }
  struct statvfs room {};
  if (statvfs(FolderOf(final_path).c_str(), &room) != 0) return;
  const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  if (bytes > free_bytes)
    throw Failure(out->name + ": the render needs " + (compressed ? "up to " : "") + Mebibytes(bytes) +
                  " but the file system of " + FolderOf(final_path) + " has " + Mebibytes(free_bytes) + " free");
}

}  // namespace

std::string FormatText(const SoundFormat& format)
{
  for (const EncodingName& e : kEncodings)
    if (e.encoding == format.encoding) return std::string(ContainerLabel(format.container)) + ", " + e.label;
  return ContainerLabel(format.container);
}

bool IsFixedPoint(Encoding encoding)
{
  return encoding == Encoding::kPcm16 || encoding == Encoding::kPcm24;
}

void CheckOutputName(const std::string& name)
{
  if (name.empty()) throw UsageError("the output name is empty");
  const std::string final_path = FollowLinks(name);
  std::error_code ec;
  const fs::file_status status = fs::status(final_path, ec);
  if (fs::is_directory(status)) throw Failure(name + ": is a folder, not a file name");
  const std::string folder = FolderOf(final_path);
  if (!fs::is_directory(folder, ec)) throw Failure(name + ": the folder " + folder + " does not exist");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw Failure(name + ": no permission to create files in " + folder + " (" + Errno() + ")");
  CheckMayReplace(name, final_path);
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::string file_name = fs::path(final_path).filename().string();
  if (name_max > 0 && file_name.size() > static_cast<size_t>(name_max))
    throw Failure(name + ": the file name is " + std::to_string(file_name.size()) + " bytes long; the file system in " +
                  folder + " takes at most " + std::to_string(name_max));
}

SoundOutput PlanSoundOutput(const std::string& name, const std::string& format_option, uint64_t frames, int channels)
{
  SoundOutput out;
  out.name = name;
  std::optional<Container> asked_container;
  std::optional<Encoding> asked_encoding;
  if (!format_option.empty()) {
    size_t start = 0;
    while (start <= format_option.size()) {
      const size_t colon = format_option.find(':', start);
      const std::string part = format_option.substr(start, colon == std::string::npos ? colon : colon - start);
      if (auto c = ContainerOf(part); c && !asked_container) {
        asked_container = c;
      } else if (auto e = EncodingOf(part); e && !asked_encoding) {
        asked_encoding = e;
      } else {
        throw UsageError("--format " + format_option + ": \"" + part + "\" is not " + kFormatHelp);
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }

  // Stream or file.
  out.to_stdout = name == "-";
  std::string final_path = name;
  if (!out.to_stdout) {
    final_path = FollowLinks(name);
    std::error_code ec;
    const fs::file_status status = fs::status(final_path, ec);
    out.stream = fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
    if (out.stream && access(final_path.c_str(), W_OK) != 0)
      throw Failure(name + ": no permission to write into it (" + Errno() + ")");
    if (!out.stream) CheckOutputName(name);
  } else {
    out.stream = true;
  }

  // The container: the extension's, which --format may only confirm; streams without one default to WAV.
  std::string extension = out.to_stdout ? "" : fs::path(name).extension().string();
  if (!extension.empty()) extension = extension.substr(1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::optional<Container> by_extension = ContainerOf(extension);
  if (by_extension && asked_container && *by_extension != *asked_container)
    throw UsageError(name + ": the extension \"." + extension + "\" is " + ContainerLabel(*by_extension) +
                     ", but --format asks for " + ContainerLabel(*asked_container));
  if (!by_extension && !asked_container && !out.stream)
    throw UsageError(
        name + ": " +
        (extension.empty() ? "the name has no extension" : "\"." + extension + "\" is no sound file extension") +
        "; use .wav, .rf64, .w64, .aiff, .au, .flac or .ogg, or name the container with --format");
  out.format.container = by_extension ? *by_extension : asked_container.value_or(Container::kWav);

  // The encoding: what was asked, else the container's usual one.
  const Container container = out.format.container;
  if (container == Container::kOgg) {
    if (asked_encoding && *asked_encoding != Encoding::kVorbis)
      throw UsageError(name + ": Ogg files hold Vorbis; --format " + format_option + " does not fit");
    out.format.encoding = Encoding::kVorbis;
  } else if (container == Container::kFlac) {
    if (asked_encoding && !IsFixedPoint(*asked_encoding))
      throw UsageError(name + ": FLAC holds pcm16 or pcm24; --format " + format_option + " does not fit");
    out.format.encoding = asked_encoding.value_or(Encoding::kPcm24);
  } else {
    if (asked_encoding == Encoding::kVorbis) throw UsageError(name + ": Vorbis goes into .ogg files only");
    out.format.encoding = asked_encoding.value_or(Encoding::kFloat);
  }

  // Sizes: formats with 32-bit sizes cannot hold more than 4 GiB of samples.
  const uint64_t data_bytes =
      frames * static_cast<uint64_t>(channels) * static_cast<uint64_t>(BytesPerSample(out.format.encoding));
  const bool too_long = data_bytes > kThirtyTwoBitLimit;
  const std::string size_text = std::to_string(data_bytes / (1024 * 1024)) + " MiB of samples";
  if (too_long && container == Container::kWav) {
    if (out.stream)
      throw Failure(name + ": " + size_text +
                    " is more than a WAV stream can hold (4 GiB); write a .rf64 or .w64 file");
    out.format.container = Container::kRf64;
    out.note = "more than 4 GiB of samples: written as RF64, the WAV for long files";
  } else if (too_long && (container == Container::kAiff || container == Container::kAu)) {
    throw Failure(name + ": " + size_text + " is more than " + ContainerLabel(container) +
                  " can hold (4 GiB); write a .rf64, .w64 or .flac file");
  }

  // A stream cannot be sought back to complete a header: only formats written front to back.
  if (out.stream) {
    const Container c = out.format.container;
    if (c == Container::kRf64 || c == Container::kW64 || c == Container::kAiff)
      throw UsageError(name + ": " + ContainerLabel(c) + " cannot be written as a stream; use wav, au, flac or ogg");
  }
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = SndfileFormat(out.format);
  if (!sf_format_check(&info))
    throw UsageError(name + ": libsndfile cannot write " + FormatText(out.format) + " with " +
                     std::to_string(channels) + " channels");
  CheckRoom(&out, final_path, data_bytes);
  return out;
}

// A WAV on a stream that cannot seek: we write the header, whose sizes are known before rendering, and
// libsndfile writes the samples as raw data through this sequential virtual file.
struct SoundWriter::RawStream {
  int fd = -1;
  sf_count_t position = 0;

  static sf_count_t Length(void* self) { return static_cast<RawStream*>(self)->position; }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self)
  {
    RawStream* s = static_cast<RawStream*>(self);
    const sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->position + offset : s->position;
    return target == s->position ? target : -1;
  }
  static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t Write(const void* data, sf_count_t count, void* self)
  {
    RawStream* s = static_cast<RawStream*>(self);
    const char* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n = write(s->fd, bytes + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    s->position += done;
    return done;
  }
  static sf_count_t Tell(void* self) { return static_cast<RawStream*>(self)->position; }

  bool WriteAll(const std::string& bytes)
  {
    return Write(bytes.data(), static_cast<sf_count_t>(bytes.size()), this) == static_cast<sf_count_t>(bytes.size());
  }
};

namespace {

void Put32(std::string* out, uint32_t v)
{
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Put16(std::string* out, uint16_t v)
{
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}

// RIFF header with the exact sizes: PCM (format 1) or IEEE float as WAVE_FORMAT_EXTENSIBLE (0xFFFE, sub-format
// IEEE float, with its "fact" chunk), as libsndfile writes the files.
std::string WavHeader(int sample_rate, int channels, Encoding encoding, uint64_t frames)
{
  const bool is_float = encoding == Encoding::kFloat;
  const uint32_t bytes = static_cast<uint32_t>(BytesPerSample(encoding));
  const uint32_t data = static_cast<uint32_t>(frames * static_cast<uint64_t>(channels) * bytes);
  std::string fmt;
  Put16(&fmt, is_float ? 0xFFFE : 1);
  Put16(&fmt, static_cast<uint16_t>(channels));
  Put32(&fmt, static_cast<uint32_t>(sample_rate));
  Put32(&fmt, static_cast<uint32_t>(sample_rate) * bytes * static_cast<uint32_t>(channels));
  Put16(&fmt, static_cast<uint16_t>(bytes * static_cast<uint32_t>(channels)));
  Put16(&fmt, static_cast<uint16_t>(8 * bytes));
  if (is_float) {
    Put16(&fmt, 22);                                             // the extension's size
    Put16(&fmt, static_cast<uint16_t>(8 * bytes));               // valid bits
    Put32(&fmt, channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0);  // front centre, front left and right, or none
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT: 00000003-0000-0010-8000-00aa00389b71
    Put32(&fmt, 3);
    Put16(&fmt, 0);
    Put16(&fmt, 0x10);
    fmt += std::string("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
  }
  std::string chunks = "WAVEfmt ";
  Put32(&chunks, static_cast<uint32_t>(fmt.size()));
  chunks += fmt;
  if (is_float) {
    chunks += "fact";
    Put32(&chunks, 4);
    Put32(&chunks, static_cast<uint32_t>(frames));
  }
  chunks += "data";
  Put32(&chunks, data);
  std::string header = "RIFF";
  Put32(&header, static_cast<uint32_t>(chunks.size()) + data + (data & 1));
  return header + chunks;
}

// Why a write failed: the system's reason when it gave one (a full disk, a closed pipe), since libsndfile's
// own words for it depend on the codec ("problem with initialization of the flac decoder"); else libsndfile's.
std::string WriteProblem(SNDFILE* file, int code = 0)
{
  const int system = errno;
  if (system == ENOSPC || system == EDQUOT || system == EIO || system == EPIPE || system == EFBIG || system == EROFS)
    return std::strerror(system);
  return code != 0 ? sf_error_number(code) : sf_strerror(file);
}

}  // namespace

SoundWriter::SoundWriter(const SoundOutput& output, int sample_rate, int channels, uint64_t frames)
    : m_output(output), m_channels(channels), m_frames(frames), m_clipping(static_cast<size_t>(channels))
{
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SndfileFormat(output.format);
  if (!sf_format_check(&info)) throw Failure(output.name + ": libsndfile cannot write " + FormatText(output.format));
  int fd = -1;
  if (!output.stream) {
    m_file = std::make_unique<AtomicFile>(output.name);
    fd = m_file->Fd();
  } else if (output.to_stdout) {
    fd = STDOUT_FILENO;
  } else {
    // A device or FIFO: written into as it is, never truncated, replaced or renamed.
    fd = open(FollowLinks(output.name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(output.name + ": cannot open for writing (" + Errno() + ")");
    m_close_stream = true;
  }
  m_stream_fd = output.stream ? fd : -1;
  const bool seekable = lseek(fd, 0, SEEK_CUR) == 0;
  if (output.stream && output.format.container == Container::kWav && !seekable) {
    m_raw = std::make_unique<RawStream>();
    m_raw->fd = fd;
    if (!m_raw->WriteAll(WavHeader(sample_rate, channels, output.format.encoding, frames)))
      throw Failure(output.name + ": cannot write (" + Errno() + ")");
    SF_VIRTUAL_IO io{&RawStream::Length, &RawStream::Seek, &RawStream::Read, &RawStream::Write, &RawStream::Tell};
    SF_INFO raw{};
    raw.samplerate = sample_rate;
    raw.channels = channels;
    raw.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE |
                 (output.format.encoding == Encoding::kPcm16   ? SF_FORMAT_PCM_16
                  : output.format.encoding == Encoding::kPcm24 ? SF_FORMAT_PCM_24
                                                               : SF_FORMAT_FLOAT);
    m_raw->position = 0;  // libsndfile's own view starts after our header
    errno = 0;
    m_sndfile = sf_open_virtual(&io, SFM_WRITE, &raw, m_raw.get());
  } else {
    errno = 0;
    m_sndfile = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  }
  if (m_sndfile == nullptr) throw Failure(output.name + ": cannot write (" + WriteProblem(nullptr) + ")");
  // libsndfile's PEAK chunk carries the time of writing: without it the same render gives the same bytes.
  sf_command(m_sndfile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (IsFixedPoint(output.format.encoding)) sf_command(m_sndfile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundWriter::~SoundWriter()
{
  if (m_sndfile != nullptr) sf_close(m_sndfile);
  if (m_close_stream && m_stream_fd >= 0) close(m_stream_fd);
}

void SoundWriter::NameChannels(const std::vector<std::string>& names)
{
  if (m_raw) return;
  sf_set_string(m_sndfile, SF_STR_COMMENT, ChannelNamesComment(names).c_str());
}

void SoundWriter::Write(const float* interleaved, int64_t frames)
{
  const float* data = interleaved;
  if (IsFixedPoint(m_output.format.encoding) || m_output.format.encoding == Encoding::kVorbis) {
    m_scratch.assign(interleaved, interleaved + frames * m_channels);
    for (size_t i = 0; i < m_scratch.size(); ++i) {
      float& sample = m_scratch[i];
      if (!std::isfinite(sample)) {
        sample = 0.0f;
      } else if (IsFixedPoint(m_output.format.encoding) && std::fabs(sample) > 1.0f) {
        ClipCount& clip = m_clipping[i % static_cast<size_t>(m_channels)];
        ++clip.samples;
        clip.peak = std::max(clip.peak, std::fabs(sample));
      }
    }
    data = m_scratch.data();
  }
  errno = 0;
  if (sf_writef_float(m_sndfile, data, frames) != frames)
    throw Failure(m_output.name + ": cannot write (" + WriteProblem(m_sndfile) + ")");
}

void SoundWriter::Finish()
{
  if (m_file) sf_write_sync(m_sndfile);
  errno = 0;
  const int closed = sf_close(m_sndfile);
  m_sndfile = nullptr;
  if (closed != 0) throw Failure(m_output.name + ": cannot finish the file (" + WriteProblem(nullptr, closed) + ")");
  if (!m_file) return;
  ClearPeakTime(m_file->Fd());
  CheckReadsBack();
  m_file->Prepare();
}

// libsndfile puts a PEAK chunk into float RF64 files whatever it is told, with the time of writing in it:
// the time is set to 0, so that the same render gives the same bytes.
void SoundWriter::ClearPeakTime(int fd) const
{
  char head[65536];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  for (ssize_t at = 12; at + 16 <= got; ++at) {
    if (std::memcmp(head + at, "PEAK", 4) != 0) continue;
    const char zero[4] = {};
    if (pwrite(fd, zero, sizeof zero, at + 12) != static_cast<ssize_t>(sizeof zero))
      throw Failure(m_output.name + ": cannot finish the file (" + Errno() + ")");
    return;
  }
}

// The finished file must read back as what was rendered: libsndfile writes a float AIFF of a frame or two
// that reads back longer, and no FLAC at all for no frames. Such a file is refused, not reported as rendered.
void SoundWriter::CheckReadsBack() const
{
  SF_INFO info{};
  SNDFILE* back = sf_open(m_file->TempPath().c_str(), SFM_READ, &info);
  if (back != nullptr) sf_close(back);
  const std::string what = std::to_string(m_frames) + " frame" + (m_frames == 1 ? "" : "s") + " of " +
                           std::to_string(m_channels) + " channel" + (m_channels == 1 ? "" : "s");
  if (back == nullptr)
    throw Failure(m_output.name + ": libsndfile wrote no readable " + FormatText(m_output.format) + " file for " +
                  what + "; choose another format (WAV holds any length)");
  if (static_cast<uint64_t>(info.frames) != m_frames || info.channels != m_channels)
    throw Failure(m_output.name + ": the " + FormatText(m_output.format) + " file for " + what + " reads back as " +
                  std::to_string(info.frames) + " frames of " + std::to_string(info.channels) +
                  (info.channels == 1 ? " channel" : " channels") +
                  "; it is not written: choose another format (WAV holds any length)");
}

void SoundWriter::Replace()
{
  if (m_file) m_file->Replace();
}

std::string SoundWriter::ReadablePath() const
{
  return m_file ? m_file->TempPath() : std::string();
}

}  // namespace tfcli
