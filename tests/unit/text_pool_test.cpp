// The in-place text operations against the operations they stand for: joinOnto against a join
// of an intermediate, appendText against storing a join into its own left side, storeJoined
// against joining its parts onto an empty intermediate and storing that, appendPieces against
// storeJoined and appendText for each piece, and a stored copy against storing a new
// intermediate. In every state of the pool (room left, slots taken)
// both give the same failure, the same bytes and the same bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "textio/failure.h"
#include "textio/text.h"

namespace textio {
namespace {

struct Result {
  int failure = 0;
  std::string bytes;
  size_t used = 0;
  int slots = 0;
  bool operator==(const Result&) const = default;
};

// Where the operation leaves its text and the pool while the text still lives.
void note(const TextPool& pool, Result& result, std::string_view bytes) {
  result.bytes = bytes;
  result.used = pool.used;
  result.slots = pool.slotsTaken;
}

// Runs operation with room bytes free in the pool and held intermediates of one byte taken.
Result runWith(TextPool& pool, size_t room, int held,
               const std::function<void(Result&)>& operation) {
  Text fillers[kTextPoolSize / kMaxTextLength + 1];
  for (Text& filler : fillers) {
    const size_t count =
        std::min(kTextPoolSize - pool.used - room - static_cast<size_t>(held), kMaxTextLength);
    storeText(pool, filler, repeatChar(pool, static_cast<int16_t>(count), "f"));
  }
  std::vector<IntermediateText> taken;
  for (int i = 0; i < held; ++i) taken.push_back(charText(pool, 'h'));
  Result result;
  try {
    operation(result);
  } catch (const Failure& failure) {
    result.failure = failure.number;
    note(pool, result, "");
  }
  for (Text& filler : fillers) storeText(pool, filler, "");
  return result;
}

const std::string kLefts[] = {"", "abc", std::string(kMaxTextLength - 3, 'x')};
const std::string kRights[] = {"", "d", "defgh", std::string(12, 'r')};
constexpr size_t kRooms[] = {0, 1, 3, 5, 1000};
constexpr int kHeld[] = {0, kIntermediateSlots - 1, kIntermediateSlots};

class TextPoolTest : public ::testing::Test {
 protected:
  TextPool pool;
};

template <typename Check>
void forEveryState(Check check) {
  for (const std::string& left : kLefts) {
    for (const std::string& right : kRights) {
      for (const size_t room : kRooms) {
        for (const int held : kHeld) {
          SCOPED_TRACE(testing::Message() << "left " << left.size() << ", right " << right.size()
                                          << ", room " << room << ", held " << held);
          check(left, right, room, held);
        }
      }
    }
  }
}

TEST_F(TextPoolTest, JoinOntoIsAJoinOfTheIntermediate) {
  const size_t used = pool.used;
  forEveryState([&](const std::string& left, const std::string& right, size_t room, int held) {
    const Result inPlace = runWith(pool, room, held, [&](Result& result) {
      IntermediateText formed = makeText(pool, left);
      joinOnto(pool, formed, right);
      note(pool, result, formed.bytes());
    });
    const Result joined = runWith(pool, room, held, [&](Result& result) {
      IntermediateText formed = makeText(pool, left);
      formed = joinText(pool, std::move(formed), std::string_view(right));
      note(pool, result, formed.bytes());
    });
    EXPECT_EQ(inPlace, joined);
  });
  EXPECT_EQ(pool.used, used);
  EXPECT_EQ(pool.slotsTaken, 0);
}

TEST_F(TextPoolTest, AppendTextIsAJoinStoredIntoItsLeftSide) {
  enum class Tail { literal, named, intermediate };
  const size_t used = pool.used;
  for (const Tail kind : {Tail::literal, Tail::named, Tail::intermediate}) {
    SCOPED_TRACE(static_cast<int>(kind));
    forEveryState([&](const std::string& left, const std::string& right, size_t room, int held) {
      // The target and a named tail are set before the pool is filled.
      const auto append = [&](bool inPlace) {
        Text target;
        Text namedTail;
        storeText(pool, target, std::string_view(left));
        storeText(pool, namedTail, std::string_view(right));
        return runWith(pool, room, held, [&](Result& result) {
          const auto tail = [&]() -> TextArg {
            if (kind == Tail::literal) return std::string_view(right);
            if (kind == Tail::named) return namedTail;
            return makeText(pool, right);
          };
          if (inPlace) {
            appendText(pool, target, tail());
          } else {
            storeText(pool, target, joinText(pool, target, tail()));
          }
          note(pool, result, target.bytes());
        });
      };
      EXPECT_EQ(append(true), append(false));
    });
  }
  EXPECT_EQ(pool.used, used);
  EXPECT_EQ(pool.slotsTaken, 0);
}

TEST_F(TextPoolTest, StoreJoinedIsTheJoinsOfItsPartsStored) {
  const size_t used = pool.used;
  forEveryState([&](const std::string& left, const std::string& right, size_t room, int held) {
    // Empty parts around the others, and the right side twice, so that the second join of a
    // long left side passes the length limit.
    const std::string_view parts[] = {"", left, "", right, right};
    const auto store = [&](bool inPlace) {
      Text target;
      storeText(pool, target, "old");
      return runWith(pool, room, held, [&](Result& result) {
        if (inPlace) {
          storeJoined(pool, target, {parts[0], parts[1], parts[2], parts[3], parts[4]});
        } else {
          IntermediateText formed;
          for (const std::string_view part : parts) joinOnto(pool, formed, part);
          storeText(pool, target, std::move(formed));
        }
        note(pool, result, target.bytes());
      });
    };
    EXPECT_EQ(store(true), store(false));
  });
  EXPECT_EQ(pool.used, used);
  EXPECT_EQ(pool.slotsTaken, 0);
}

// Every room from none to more than the pieces need, so that the steps fail at each point.
TEST_F(TextPoolTest, AppendPiecesIsEachPieceJoinedIntoTheLineThenAppended) {
  const size_t used = pool.used;
  for (const std::string& left : kLefts) {
    for (const std::string& right : kRights) {
      for (size_t room = 0; room <= 120; ++room) {
        for (const int held : kHeld) {
          SCOPED_TRACE(testing::Message() << "left " << left.size() << ", right " << right.size()
                                          << ", room " << room << ", held " << held);
          const std::initializer_list<std::string_view> pieces[] = {
              {left, ""}, {"", right, "d"}, {right}};
          const auto append = [&](bool atOnce) {
            Text target;
            Text line;
            storeText(pool, target, "old");
            storeText(pool, line, "a line before");
            return runWith(pool, room, held, [&](Result& result) {
              if (atOnce) {
                appendPieces(pool, target, line, pieces);
              } else {
                for (const std::initializer_list<std::string_view> piece : pieces) {
                  storeJoined(pool, line, piece);
                  appendText(pool, target, line);
                }
              }
              note(pool, result, std::string(target.bytes()) + "|" + std::string(line.bytes()));
            });
          };
          EXPECT_EQ(append(true), append(false));
        }
      }
    }
  }
  EXPECT_EQ(pool.used, used);
  EXPECT_EQ(pool.slotsTaken, 0);
}

TEST_F(TextPoolTest, StoringACopyIsStoringANewIntermediate) {
  const size_t used = pool.used;
  forEveryState([&](const std::string& left, const std::string& right, size_t room, int held) {
    const auto store = [&](bool copy) {
      Text target;
      storeText(pool, target, std::string_view(left));
      return runWith(pool, room, held, [&](Result& result) {
        if (copy) {
          storeText(pool, target, std::string_view(right));
        } else {
          storeText(pool, target, makeText(pool, right));
        }
        note(pool, result, target.bytes());
      });
    };
    EXPECT_EQ(store(true), store(false));
  });
  EXPECT_EQ(pool.used, used);
  EXPECT_EQ(pool.slotsTaken, 0);
}

}  // namespace
}  // namespace textio
