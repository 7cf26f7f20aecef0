// The items of a selected tree that the file stream carries, in the order the old PC sends them and
// the new PC counts them: both ends and a resumed run name an item by its place in this order.
#pragma once

#include <vector>

#include "Cargoline_export.h"
#include "DirTreeNode.h"

namespace cargoline::stream_items {

// The selected items of the tree in the walk's order.
CARGOLINE_EXPORT std::vector<DirTreeNode*> Collect(DirTreeNode* root);
// Whether the stream can carry the item's paths.
CARGOLINE_EXPORT bool Fits(const DirTreeNode* node);
// The items of Collect whose paths the stream can carry, in its order; the others go to unfit when it
// is given.
CARGOLINE_EXPORT std::vector<DirTreeNode*> Select(DirTreeNode* root,
                                                  std::vector<DirTreeNode*>* unfit = nullptr);

} // namespace cargoline::stream_items
