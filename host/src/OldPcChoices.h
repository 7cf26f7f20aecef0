// The old PC's side of the choice: its folders and applications shown, the user's selection asked
// for and applied to the libraries, the scan for the new PCs' networks, and the applications' results
// read back from the task database.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Selection.h"
#include "TreeExports.h"

namespace relocra_host {

// The top nodes (drives and user folders) with their counts, and each drive's folders that hold files.
void ShowTree(DirTreeNode* root, std::ostream& out);

// Selects what the user chose, with the user folders that a selected folder holds; false (with the
// reason on err, nothing selected) when a path is not in the tree, or when no file, setting or
// application would be moved. applications: how many of the list were chosen.
bool ApplySelection(DirTreeNode* root, const Selection& selection, size_t applications, std::ostream& err);

// Whether the selection can be made (paths, applications, something to move), said on err when not;
// the tree is left without a selection.
bool CheckSelection(DirTreeNode* root, const std::vector<std::u16string>& apps, const Selection& selection,
                    std::ostream& err);

// Waits until the build of the tree (started by Init) has finished; false when the user stopped.
bool WaitForTree(std::ostream& out);

// How many applications a choice holds.
size_t Chosen(const std::vector<int32_t>& chosen);

// The new PC's free room per drive letter (C for C:), from its message {"C:":<bytes>}; empty when the
// message says nothing usable.
std::map<std::string, uint64_t> FreeRoom(const char* message);

// Whether the selection fits into the new PC's free room. When it does not, both figures are said and
// the user asked whether to send anyway; with no one to ask (in null), the reason goes to err and the
// answer is no. The question ends with a no once moot holds.
bool RoomForSelection(const std::map<std::string, uint64_t>& room, std::istream* in, std::ostream& out,
                      std::ostream& err, const std::function<bool()>& moot = {});

// The installed applications the allow list admits, as the host shows them.
std::vector<std::u16string> ApplicationList();
void ShowApplications(const std::vector<std::u16string>& names, std::ostream& out);

// Which applications of the list the selection names (every one for "apps"), matched without regard
// to case; nothing (with the reason on err) when it names one the list does not hold.
std::optional<std::vector<int32_t>> ChosenApplications(const std::vector<std::u16string>& names,
                                                       const Selection& selection, std::ostream& err);

// The applications' results of a task, from the task database; nothing for task 0.
// newPcStopped: the new PC's user stopped the installs; an application without a result was not done,
// rather than its result lost on the way.
std::string OldPcApplicationResults(int32_t task, bool newPcStopped = false);

// The selection typed at the prompt, asked again after a wrong one, which is said on err as the
// program's other errors are; nothing when the input ended or moot holds.
std::optional<Selection> AskSelection(std::istream& in, std::ostream& out, std::ostream& err,
                                      const std::function<bool()>& moot = {});

// The new PCs' networks in range (wanted is looked for a while longer).
std::vector<std::string> Scan(const std::optional<std::string>& wanted, std::ostream& out);

} // namespace relocra_host
