// CreateDirRecursive: makes sure a directory exists, creating its missing
// ancestors from the outermost one down.
#include <deque>
#include <memory>

#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// "Already exists" anywhere in the chain counts as success: another process may
// create the same folders at the same time.
bool CountsAsCreated(const Common::Error& error) {
    if (error.IsEmpty()) return true;
    for (const Common::ErrorRecord* record = error.chain; record != nullptr; record = record->next)
        if (record->kind == FileErrors::kAlreadyExists) return true;
    return false;
}

Common::Error CreateSelf(rio_dir& directory) {
    directory.CreateDir(u".", nullptr);
    return directory.TakeLastError();
}

}  // namespace

Common::Error CreateDirRecursive(rio_dir& directory) {
    if (i_dir::iterator* self = directory.GetSelfIterator()) {
        delete self;
        return Common::EmptyError();
    }
    std::unique_ptr<rio_dir> parent(directory.OpenDir(u".."));
    Common::Error error = CreateSelf(directory);
    if (CountsAsCreated(error)) return Common::EmptyError();

    // Ancestors still to create, outermost first; `directory` itself is last and
    // is not owned here.
    std::deque<rio_dir*> missing{&directory};
    std::deque<std::unique_ptr<rio_dir>> ownedAncestors;
    while (parent != nullptr) {
        // At the root the parent is the directory itself: nothing above to create.
        if (parent->GetRelation(missing.front()) != DirRelations::kContains) break;
        error = CreateSelf(*parent);
        if (CountsAsCreated(error)) {
            for (rio_dir* level : missing) {
                error = CreateSelf(*level);
                if (!CountsAsCreated(error)) break;
            }
            break;
        }
        missing.push_front(parent.get());
        std::unique_ptr<rio_dir> grandparent(parent->OpenDir(u".."));
        ownedAncestors.push_back(std::move(parent));
        parent = std::move(grandparent);
    }
    return CountsAsCreated(error) ? Common::EmptyError() : error;
}
