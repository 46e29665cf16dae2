/*
 * Keeps a growable, NUL-terminated string in a malloc-family buffer and records failure in m_ok
 * instead of throwing. The constructor fills it through Append, which calls Fail when the size or
 * allocation is impossible. Fail drops the text and latches the error, so later appends do nothing
 * until a move assignment brings in new state. Moves hand over the buffer and leave the source
 * empty and usable.
 */
#include "modframe/text.h"

#include <cstdlib>
#include <cstring>

namespace modframe {

OwnedText::OwnedText(std::string_view text)
{
  Append(text.substr(0, text.find('\0')));
}

OwnedText::OwnedText(OwnedText&& other) noexcept
    : m_chars(other.m_chars), m_size(other.m_size), m_capacity(other.m_capacity), m_ok(other.m_ok)
{
  other.m_chars = nullptr;
  other.m_size = 0;
  other.m_capacity = 0;
  other.m_ok = true;
}

OwnedText& OwnedText::operator=(OwnedText&& other) noexcept
{
  if (this != &other) {
    std::free(m_chars);
    m_chars = other.m_chars;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    m_ok = other.m_ok;
    other.m_chars = nullptr;
    other.m_size = 0;
    other.m_capacity = 0;
    other.m_ok = true;
  }
  return *this;
}

OwnedText::~OwnedText()
{
  std::free(m_chars);
}

void OwnedText::Append(std::string_view more)
{
  if (!m_ok || more.empty()) return;
  // This bound keeps needed from wrapping and lets the doubling below reach it without overflow.
  if (more.size() > static_cast<size_t>(-1) / 2 - m_size) {
    Fail();
    return;
  }
  const size_t needed = m_size + more.size() + 1;
  if (needed > m_capacity) {
    // Doubling starts at 32: 40 characters need 41 bytes, so the buffer becomes 64.
    size_t capacity = m_capacity < 32 ? 32 : m_capacity;
    while (capacity < needed) capacity *= 2;
    char* grown = static_cast<char*>(std::realloc(m_chars, capacity));
    if (grown == nullptr) {
      Fail();
      return;
    }
    m_chars = grown;
    m_capacity = capacity;
  }
  std::memcpy(m_chars + m_size, more.data(), more.size());
  m_size += more.size();
  m_chars[m_size] = '\0';
}

void OwnedText::Fail()
{
  std::free(m_chars);
  m_chars = nullptr;
  m_size = 0;
  m_capacity = 0;
  m_ok = false;
}

}  // namespace modframe
