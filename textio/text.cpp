#include "textio/text.h"

#include <algorithm>
#include <utility>

#include "textio/failure.h"

namespace textio {
namespace {

// A slot and free space for a new intermediate of size bytes, not 0: the slot is judged first.
void claimIntermediate(TextPool& pool, size_t size) {
  if (pool.slotsTaken == kIntermediateSlots) raiseFailure(kStringFormulaTooComplex);
  if (size > kTextPoolSize - pool.used) raiseFailure(kOutOfStringSpace);
  ++pool.slotsTaken;
  pool.used += size;
}

}  // namespace

IntermediateText makeText(TextPool& pool, std::string_view bytes) {
  IntermediateText result;
  if (bytes.empty()) return result;
  claimIntermediate(pool, bytes.size());
  result.bytes_.assign(bytes);
  result.pool_ = &pool;
  return result;
}

IntermediateText::IntermediateText(TextPool& pool, std::string&& bytes) : pool_(&pool) {
  claimIntermediate(pool, bytes.size());
  bytes_ = std::move(bytes);
}

void IntermediateText::giveBack() {
  --pool_->slotsTaken;
  pool_->used -= bytes_.size();
  bytes_.clear();
}

// Bytes are only ever held with a pool, so a value without one gives back nothing.
Text::~Text() {
  if (pool_ != nullptr) pool_->used -= bytes_.size();
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    if (pool_ != nullptr) pool_->used -= bytes_.size();
    bytes_.swap(other.bytes_);
    other.bytes_.clear();
    pool_ = other.pool_;
  }
  return *this;
}

// The intermediate's space passes to this value and its slot is freed. Bytes that fit this
// value's buffer are copied into it; longer ones bring their own buffer, and the old one goes
// with the intermediate. Storing the empty text keeps the buffer for the next value.
void Text::take(TextPool& pool, IntermediateText&& source) {
  pool_ = &pool;
  pool.used -= bytes_.size();
  if (source.bytes_.empty()) {
    bytes_.clear();
    return;
  }
  if (source.bytes_.size() <= bytes_.capacity()) {
    bytes_.assign(source.bytes_);
  } else {
    bytes_.swap(source.bytes_);
  }
  source.bytes_.clear();
  --pool.slotsTaken;
}

IntermediateText repeatChar(TextPool& pool, int16_t count, TextArg text) {
  if (text.bytes().empty()) raiseFailure(kIllegalFunctionCall);
  const char byte = text.bytes()[0];
  text.consume();
  if (count == 0) return {};
  if (count < 0) raiseFailure(kIllegalFunctionCall);
  return {pool, std::string(static_cast<size_t>(count), byte)};
}

int16_t textLength(TextArg text) {
  const auto length = static_cast<int16_t>(text.bytes().size());
  text.consume();
  return length;
}

IntermediateText charText(TextPool& pool, int16_t code) {
  if (code < 0 || code > 255) raiseFailure(kIllegalFunctionCall);
  const char character = static_cast<char>(code);
  return makeText(pool, std::string_view(&character, 1));
}

// An intermediate on the left lends its buffer to the result, which grows in place; its slot and
// space are given back all the same before the result is made, as for any consumed argument.
IntermediateText joinText(TextPool& pool, TextArg left, TextArg right) {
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
  if (joined.empty()) return {};
  return {pool, std::move(joined)};
}

void joinOnto(TextPool& pool, IntermediateText& left, std::string_view right) {
  const size_t length = left.bytes_.size() + right.size();
  if (length > kMaxTextLength) {
    left.release();
    raiseFailure(kIllegalFunctionCall);
  }
  if (left.bytes_.empty()) {
    if (right.empty()) return;
    claimIntermediate(pool, right.size());
    left.bytes_.assign(right);
    left.pool_ = &pool;
    return;
  }
  // The slot of left is given back and taken again, so only free space can be missing.
  if (right.size() > kTextPoolSize - pool.used) {
    left.release();
    raiseFailure(kOutOfStringSpace);
  }
  left.bytes_.append(right);
  pool.used += right.size();
}

// The joined text is judged as an intermediate made after tail was consumed, then handed over
// to target, whose old space is given back.
void appendText(TextPool& pool, Text& target, TextArg tail) {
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
  target.pool_ = &pool;
}

namespace {

// The checks of the joins of the parts in their order: the length, the slot (claimed by the
// first part that is not empty, and taken from then on), the free space.
void checkJoins(const TextPool& pool, std::initializer_list<std::string_view> parts,
                size_t freeSpace) {
  size_t length = 0;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    length += part.size();
    if (length > kMaxTextLength) raiseFailure(kIllegalFunctionCall);
    if (pool.slotsTaken == kIntermediateSlots) raiseFailure(kStringFormulaTooComplex);
    if (length > freeSpace) raiseFailure(kOutOfStringSpace);
  }
}

size_t joinedLength(std::initializer_list<std::string_view> parts) {
  size_t length = 0;
  for (const std::string_view part : parts) length += part.size();
  return length;
}

// The parts are a few bytes each: a plain loop copies them faster than calls of the library copy.
char* putJoined(char* place, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    for (const char c : part) *place++ = c;
  }
  return place;
}

}  // namespace

// Each join's length is at most the whole one's, so when the whole passes, every join does; else
// the joins are checked one by one for the failure of the first that fails.
void storeJoined(TextPool& pool, Text& target, std::initializer_list<std::string_view> parts) {
  const size_t freeSpace = kTextPoolSize - pool.used;
  const size_t length = joinedLength(parts);
  if (length > std::min(kMaxTextLength, freeSpace) ||
      (length != 0 && pool.slotsTaken == kIntermediateSlots)) {
    checkJoins(pool, parts, freeSpace);
  }
  pool.used = pool.used + length - target.bytes_.size();
  target.pool_ = &pool;
  target.bytes_.resize(length);
  putJoined(target.bytes_.data(), parts);
}

// No step holds more of the pool than the start did, the longest piece and the bytes added, nor
// makes a text longer than the whole target; where those fit, with a slot free, no check of any
// step can fail, and the bytes are put in place at once.
void appendPieces(TextPool& pool, Text& target, Text& line,
                  std::span<const std::initializer_list<std::string_view>> pieces) {
  if (pieces.empty()) return;
  size_t added = 0;
  size_t longest = 0;
  for (const std::initializer_list<std::string_view> piece : pieces) {
    const size_t length = joinedLength(piece);
    added += length;
    longest = std::max(longest, length);
  }
  const size_t whole = target.bytes_.size() + added;
  if (whole > kMaxTextLength || pool.slotsTaken == kIntermediateSlots ||
      pool.used + longest + added + whole > kTextPoolSize) {
    for (const std::initializer_list<std::string_view> piece : pieces) {
      storeJoined(pool, line, piece);
      appendText(pool, target, line);
    }
    return;
  }
  const size_t last = joinedLength(pieces.back());
  pool.used = pool.used + added + last - line.bytes_.size();
  target.bytes_.resize(whole);
  char* place = target.bytes_.data() + (whole - added);
  for (const std::initializer_list<std::string_view> piece : pieces)
    place = putJoined(place, piece);
  target.pool_ = &pool;
  line.bytes_.resize(last);
  putJoined(line.bytes_.data(), pieces.back());
  line.pool_ = &pool;
}

// A copy is judged as a new intermediate before the target gives back its old space, so a
// failed copy leaves the target as it was.
void storeText(TextPool& pool, Text& target, TextArg source) {
  if (source.isIntermediate_) {
    target.take(pool, std::move(source.owned_));
    return;
  }
  const std::string_view bytes = source.bytes();
  if (!bytes.empty()) {
    if (pool.slotsTaken == kIntermediateSlots) raiseFailure(kStringFormulaTooComplex);
    if (bytes.size() > kTextPoolSize - pool.used) raiseFailure(kOutOfStringSpace);
  }
  pool.used = pool.used + bytes.size() - target.bytes_.size();
  target.bytes_.assign(bytes);
  target.pool_ = &pool;
}

}  // namespace textio
