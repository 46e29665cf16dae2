// OwnedText: a zero-terminated text that the panel side owns, for pin texts copied from the host and curve
// texts built for it. It never throws: when memory runs out it holds the empty text and says so.
#pragma once

#include <cstddef>
#include <string_view>

namespace modframe {

class OwnedText {
 public:
  OwnedText() = default;
  // A copy of `text` up to its first zero character.
  explicit OwnedText(std::string_view text);
  OwnedText(OwnedText&& other) noexcept;
  OwnedText& operator=(OwnedText&& other) noexcept;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText();

  // Never null: the empty text when nothing is held.
  const char* c_str() const { return m_chars != nullptr ? m_chars : ""; }
  std::string_view view() const { return {c_str(), m_size}; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // False after a copy or an append for which memory ran out; the text is then empty.
  bool ok() const { return m_ok; }

  // Appends the characters; on failure the whole text is dropped and ok() turns false.
  void Append(std::string_view more);

 private:
  void Fail();

  char* m_chars = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  bool m_ok = true;
};

}  // namespace modframe
