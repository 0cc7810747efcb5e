// Text values: byte strings of 0 to 32767 bytes that share one bounded text pool. A named value
// (Text) keeps its space in the pool until it is overwritten; an intermediate text
// (IntermediateText), made by an operation and not yet stored, also takes one of 20 slots. An
// operation reads a literal or a named value and consumes an intermediate, which releases its
// slot and space. A value that holds bytes knows its pool, to give its space back there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace textio {

inline constexpr size_t kMaxTextLength = 32767;
// The free part of the 64 KiB data area that holds the bytes of all texts.
inline constexpr size_t kTextPoolSize = 61440;
inline constexpr int kIntermediateSlots = 20;

// The space and slots that the texts of one run take.
struct TextPool {
  size_t used = 0;
  int slotsTaken = 0;
};

class IntermediateText {
 public:
  IntermediateText() = default;  // the shared empty text: no slot, no space
  IntermediateText(IntermediateText&& other) noexcept
      : bytes_(std::move(other.bytes_)), pool_(other.pool_) {
    other.bytes_.clear();
  }
  IntermediateText& operator=(IntermediateText&& other) noexcept {
    if (this != &other) {
      release();
      bytes_.swap(other.bytes_);
      std::swap(pool_, other.pool_);
    }
    return *this;
  }
  IntermediateText(const IntermediateText&) = delete;
  IntermediateText& operator=(const IntermediateText&) = delete;
  ~IntermediateText() { release(); }

  std::string_view bytes() const { return bytes_; }

 private:
  friend IntermediateText makeText(TextPool& pool, std::string_view bytes);
  friend IntermediateText repeatChar(TextPool& pool, int16_t count, class TextArg text);
  friend IntermediateText joinText(TextPool& pool, class TextArg left, class TextArg right);
  friend void joinOnto(TextPool& pool, IntermediateText& left, std::string_view right);
  friend class Text;
  // A new intermediate of bytes that are not empty, which claims its slot and space.
  IntermediateText(TextPool& pool, std::string&& bytes);
  // Gives back the slot and space of a text that is not empty.
  void release() {
    if (!bytes_.empty()) giveBack();
  }
  void giveBack();
  std::string bytes_;
  TextPool* pool_ = nullptr;  // set once the text holds bytes
};

class Text {
 public:
  Text() = default;  // the empty text
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Overwrites this value with the other's bytes, whose space passes to it; the other is left
  // empty. A record of values is cleared this way.
  Text& operator=(Text&& other) noexcept;
  ~Text();

  std::string_view bytes() const { return bytes_; }

 private:
  friend void storeText(TextPool& pool, Text& target, class TextArg source);
  friend void appendText(TextPool& pool, Text& target, class TextArg tail);
  friend void storeJoined(TextPool& pool, Text& target,
                          std::initializer_list<std::string_view> parts);
  friend void appendPieces(TextPool& pool, Text& target, Text& line,
                           std::span<const std::initializer_list<std::string_view>> pieces);
  void take(TextPool& pool, IntermediateText&& source);
  std::string bytes_;
  TextPool* pool_ = nullptr;  // the pool of the stores into this value
};

// An argument of a text operation: a literal or a named value is only read; an intermediate is
// moved in and released by consume().
class TextArg {
 public:
  TextArg(const char* literal) : view_(literal) {}
  TextArg(std::string_view literal) : view_(literal) {}
  TextArg(const Text& named) : view_(named.bytes()) {}
  TextArg(IntermediateText&& intermediate)
      : owned_(std::move(intermediate)), isIntermediate_(true) {}
  TextArg(TextArg&&) = default;
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;

  std::string_view bytes() const { return isIntermediate_ ? owned_.bytes() : view_; }
  // Releases an intermediate argument once the operation has read it.
  void consume() {
    if (isIntermediate_) {
      owned_ = IntermediateText();
      isIntermediate_ = false;
    }
    view_ = {};
  }

 private:
  friend void storeText(TextPool& pool, Text& target, TextArg source);
  friend IntermediateText joinText(TextPool& pool, TextArg left, TextArg right);
  friend void appendText(TextPool& pool, Text& target, TextArg tail);
  IntermediateText owned_;
  std::string_view view_;
  bool isIntermediate_ = false;
};

// A new intermediate text: the shared empty text when empty, else it needs a free slot
// (failure 16) and free space in the pool (failure 14).
IntermediateText makeText(TextPool& pool, std::string_view bytes);

IntermediateText repeatChar(TextPool& pool, int16_t count, TextArg text);
int16_t textLength(TextArg text);
IntermediateText charText(TextPool& pool, int16_t code);
IntermediateText joinText(TextPool& pool, TextArg left, TextArg right);
// left = joinText(pool, std::move(left), right), with the same checks and failures, in left's
// buffer.
void joinOnto(TextPool& pool, IntermediateText& left, std::string_view right);
void storeText(TextPool& pool, Text& target, TextArg source);
// storeText(pool, target, joinText(pool, target, tail)), with the same checks and failures, in
// target's buffer.
void appendText(TextPool& pool, Text& target, TextArg tail);
// storeText(pool, target, the parts joined one by one onto an empty intermediate with joinOnto),
// with the same checks and failures, in target's buffer; no part may lie in target's own bytes.
void storeJoined(TextPool& pool, Text& target, std::initializer_list<std::string_view> parts);
// For each piece in its order, storeJoined(pool, line, piece) and then appendText(pool, target,
// line), with the same checks and failures; no part may lie in target's or line's own bytes.
void appendPieces(TextPool& pool, Text& target, Text& line,
                  std::span<const std::initializer_list<std::string_view>> pieces);

}  // namespace textio
