#include "menu/LanguageTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Error.h"
#include "base/Files.h"

namespace quill {

namespace {
const std::string NoText;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Splits bytes into lines (LF ends a line, every CR is dropped) and applies each line.
class LanguageTable::Reader {
 public:
  explicit Reader(std::vector<std::string>& texts) : texts_(texts) {}

  // Returns false once a line starting with 0x1A has ended the file.
  bool Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (ended_) return false;
      if (c == '\n') {
        Apply();
      } else if (c != '\r') {
        if (line_.empty() && c == '\x1A') {
          ended_ = true;
          return false;
        }
        line_.push_back(c);
        pending_ = true;
      }
    }
    return !ended_;
  }

  void Finish() {
    if (!ended_ && pending_) Apply();
  }

 private:
  void Apply() {
    std::uint32_t id = 0;
    for (std::size_t p = 2; p < 6 && p < line_.size(); ++p) {
      int d = HexValue(line_[p]);
      if (d < 0) break;
      id = id * 16 + static_cast<std::uint32_t>(d);
    }
    if (id <= MaxId) {
      if (line_.size() > 8) {
        texts_[id].assign(line_, 8, std::string::npos);
      } else {
        texts_[id].clear();
      }
    }
    line_.clear();
    pending_ = false;
  }

  std::vector<std::string>& texts_;
  std::string line_;
  bool pending_ = false;  // a line has begun (a CR alone does not begin one)
  bool ended_ = false;
};

const std::string& LanguageTable::LanguageText(std::uint32_t id) const {
  return id <= MaxId ? texts_[id] : NoText;
}

void LanguageTable::LoadFromBuffer(std::string_view bytes) {
  Reader reader(texts_);
  reader.Feed(bytes);
  reader.Finish();
}

void LanguageTable::LoadLanguagePack(const std::optional<std::string>& path) {
  if (!path) return;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path->c_str(), "rb"), std::fclose);
  if (!f) throw QuillError("I/O error: cannot open file " + *path + ": " + SystemReason(errno));
  auto tooLarge = [&] {
    return QuillError("I/O error: file " + *path + " is larger than " +
                      std::to_string(MaxTextFileBytes) + " bytes");
  };
  // A file known to be too large is refused before anything is read; one whose size shows
  // only while reading (a pipe) stops at the limit, like a read that fails part-way.
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > MaxTextFileBytes) {
    throw tooLarge();
  }
  Reader reader(texts_);
  std::uint64_t total = 0;
  char chunk[65536];
  for (;;) {
    std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    total += n;
    if (total > MaxTextFileBytes) throw tooLarge();
    if (n > 0 && !reader.Feed(std::string_view(chunk, n))) return;
    if (n < sizeof chunk) {
      if (std::ferror(f.get())) {
        throw QuillError("I/O error: cannot read file " + *path + ": " + SystemReason(errno));
      }
      break;
    }
  }
  reader.Finish();
}

}  // namespace quill
