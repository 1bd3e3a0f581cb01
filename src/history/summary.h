#pragma once
// Short texts that say what a change did, for the history list.
#include <string>
#include <string_view>

namespace zv::history {

// key=value settings: the keys added, removed or given another value, in file order of
// the new text then the removed ones ("изменены ключи: A, B"), or "без изменений".
std::string keyChangesSummary(std::string_view before, std::string_view after);

// Any text: how many lines came and went, compared as multisets
// ("строк добавлено: N, удалено: M"), or "без изменений".
std::string lineChangesSummary(std::string_view before, std::string_view after);

}  // namespace zv::history
