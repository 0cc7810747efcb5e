#include "textio/text.h"

#include <utility>

#include "textio/failure.h"

namespace textio {
namespace {

struct TextPool {
  size_t used = 0;
  int slotsTaken = 0;
};
TextPool pool;

// A slot and room for a new intermediate of size bytes, not 0: the slot is judged first.
void claimIntermediate(size_t size) {
  if (pool.slotsTaken == kIntermediateSlots) raiseFailure(kStringFormulaTooComplex);
  if (size > kTextPoolSize - pool.used) raiseFailure(kOutOfStringSpace);
  ++pool.slotsTaken;
  pool.used += size;
}

}  // namespace

IntermediateText makeText(std::string bytes) {
  IntermediateText result;
  if (bytes.empty()) return result;
  claimIntermediate(bytes.size());
  result.bytes_ = std::move(bytes);
  return result;
}

IntermediateText::IntermediateText(IntermediateText&& other) noexcept
    : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

IntermediateText& IntermediateText::operator=(IntermediateText&& other) noexcept {
  if (this != &other) {
    release();
    bytes_.swap(other.bytes_);
  }
  return *this;
}

IntermediateText::~IntermediateText() { release(); }

void IntermediateText::release() {
  if (bytes_.empty()) return;
  --pool.slotsTaken;
  pool.used -= bytes_.size();
  bytes_.clear();
}

Text::~Text() { pool.used -= bytes_.size(); }

// The intermediate's room passes to this value and its slot is freed. The old bytes' buffer
// goes with the intermediate; storing the empty text keeps it for the next value.
void Text::take(IntermediateText&& source) {
  pool.used -= bytes_.size();
  if (source.bytes_.empty()) {
    bytes_.clear();
    return;
  }
  bytes_.swap(source.bytes_);
  source.bytes_.clear();
  --pool.slotsTaken;
}

void TextArg::consume() {
  if (isIntermediate_) {
    owned_ = IntermediateText();
    isIntermediate_ = false;
  }
  view_ = {};
}

IntermediateText repeatChar(int16_t count, TextArg text) {
  if (text.bytes().empty()) raiseFailure(kIllegalFunctionCall);
  const char byte = text.bytes()[0];
  text.consume();
  if (count == 0) return {};
  if (count < 0) raiseFailure(kIllegalFunctionCall);
  return makeText(std::string(static_cast<size_t>(count), byte));
}

int16_t textLength(TextArg text) {
  const auto length = static_cast<int16_t>(text.bytes().size());
  text.consume();
  return length;
}

IntermediateText charText(int16_t code) {
  if (code < 0 || code > 255) raiseFailure(kIllegalFunctionCall);
  return makeText(std::string(1, static_cast<char>(code)));
}

// An intermediate on the left lends its buffer to the result, which grows in place; its slot and
// room are given back all the same before the result is made, as for any consumed argument.
IntermediateText joinText(TextArg left, TextArg right) {
  const size_t length = left.bytes().size() + right.bytes().size();
  if (length > kMaxTextLength) raiseFailure(kIllegalFunctionCall);
  std::string joined;
  if (left.isIntermediate_) {
    joined.swap(left.owned_.bytes_);
    pool.used -= joined.size();
    if (!joined.empty()) --pool.slotsTaken;
    left.isIntermediate_ = false;
  } else {
    joined.reserve(length);
    joined.append(left.bytes());
  }
  joined.append(right.bytes());
  right.consume();
  return makeText(std::move(joined));
}

void joinOnto(IntermediateText& left, std::string_view right) {
  const size_t length = left.bytes_.size() + right.size();
  if (length > kMaxTextLength) {
    left.release();
    raiseFailure(kIllegalFunctionCall);
  }
  if (left.bytes_.empty()) {
    if (right.empty()) return;
    claimIntermediate(right.size());
    left.bytes_.assign(right);
    return;
  }
  // The slot of left is given back and taken again, so only room can be missing.
  if (right.size() > kTextPoolSize - pool.used) {
    left.release();
    raiseFailure(kOutOfStringSpace);
  }
  left.bytes_.append(right);
  pool.used += right.size();
}

// The joined text is judged as an intermediate made after tail was consumed, then handed over
// to target, whose old room is given back.
void appendText(Text& target, TextArg tail) {
  const std::string_view bytes = tail.bytes();
  const size_t length = target.bytes_.size() + bytes.size();
  if (length > kMaxTextLength) raiseFailure(kIllegalFunctionCall);
  const bool tailHeld = tail.isIntermediate_ && !bytes.empty();
  const size_t usedWithoutTail = pool.used - (tailHeld ? bytes.size() : 0);
  if (length != 0) {
    if (pool.slotsTaken - (tailHeld ? 1 : 0) == kIntermediateSlots) {
      raiseFailure(kStringFormulaTooComplex);
    }
    if (length > kTextPoolSize - usedWithoutTail) raiseFailure(kOutOfStringSpace);
  }
  target.bytes_.append(bytes);
  tail.consume();
  pool.used += bytes.size();
}

// A copy is judged as a new intermediate before the target gives back its old room, so a
// failed copy leaves the target as it was.
void storeText(Text& target, TextArg source) {
  if (source.isIntermediate_) {
    target.take(std::move(source.owned_));
    return;
  }
  const std::string_view bytes = source.bytes();
  if (!bytes.empty()) {
    if (pool.slotsTaken == kIntermediateSlots) raiseFailure(kStringFormulaTooComplex);
    if (bytes.size() > kTextPoolSize - pool.used) raiseFailure(kOutOfStringSpace);
  }
  pool.used = pool.used + bytes.size() - target.bytes_.size();
  target.bytes_.assign(bytes);
}

size_t textPoolUsed() { return pool.used; }
int intermediateTextsTaken() { return pool.slotsTaken; }

}  // namespace textio
