// DirectoryListing: placeholder bodies; the walk follows.
#include "base/directory_listing.h"

namespace qlpack {

DirectoryListing::DirectoryListing() : first_(nullptr), all_extensions_(true) {}
DirectoryListing::~DirectoryListing() { Clear(); }
Status DirectoryListing::ListFiles(const PathString&, const char*, bool) { return kOk; }
void DirectoryListing::Clear() {
  while (first_ != nullptr) {
    PathNode* next = first_->next_;
    delete first_;
    first_ = next;
  }
}
bool DirectoryListing::WalkCurrent(bool, Status*) { return true; }
bool DirectoryListing::Accepts(const char*) const { return true; }

}  // namespace qlpack
