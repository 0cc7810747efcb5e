// The warnings before a wrong call: a value that its prompt's own words exclude is written as it
// is, and told, in the CSV mode and in the dialogue alike.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "generator/generator.h"

namespace generator {

// How the five answers are named in a message, in the order of the prompts.
using AnswerNames = std::array<std::string, 5>;
const AnswerNames& dialogueAnswerNames();

// One cause for each answer of the call that its prompt excludes, in the order of the prompts.
// emptyNumbers: the net and node numbers that were given as empty cells of a CSV file.
std::vector<std::string> callWarnings(const CallDetails& call, const AnswerNames& names,
                                      std::array<bool, 2> emptyNumbers = {});

}  // namespace generator
