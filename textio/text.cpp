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

}  // namespace

IntermediateText makeText(std::string bytes) {
  IntermediateText result;
  if (bytes.empty()) return result;
  if (pool.slotsTaken == kIntermediateSlots) raiseFailure(kStringFormulaTooComplex);
  if (bytes.size() > kTextPoolSize - pool.used) raiseFailure(kOutOfStringSpace);
  ++pool.slotsTaken;
  pool.used += bytes.size();
  result.bytes_ = std::move(bytes);
  return result;
}

IntermediateText::IntermediateText(IntermediateText&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})) {}

IntermediateText& IntermediateText::operator=(IntermediateText&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::exchange(other.bytes_, {});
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

// The intermediate's room passes to this value and its slot is freed.
void Text::take(IntermediateText&& source) {
  pool.used -= bytes_.size();
  bytes_ = std::exchange(source.bytes_, {});
  if (!bytes_.empty()) --pool.slotsTaken;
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

IntermediateText joinText(TextArg left, TextArg right) {
  if (left.bytes().size() + right.bytes().size() > kMaxTextLength) {
    raiseFailure(kIllegalFunctionCall);
  }
  std::string joined;
  joined.reserve(left.bytes().size() + right.bytes().size());
  joined.append(left.bytes()).append(right.bytes());
  left.consume();
  right.consume();
  return makeText(std::move(joined));
}

void storeText(Text& target, TextArg source) {
  if (source.isIntermediate_) {
    target.take(std::move(source.owned_));
    return;
  }
  target.take(makeText(std::string(source.bytes())));
}

size_t textPoolUsed() { return pool.used; }
int intermediateTextsTaken() { return pool.slotsTaken; }

}  // namespace textio
