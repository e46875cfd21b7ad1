// Giving unused object memory back to the system.
#pragma once

#include <cstddef>

namespace ovex::userland::velth {

// Hands back to the system the object memory no program holds any more (as
// far as this thread and the shared free stacks know it); returns the bytes
// of whole slabs freed. For servers whose programs come and go.
std::size_t give_back_free_memory();

// Whether small objects come from the block pool here (not under the
// address sanitizer, nor where thread storage ends before its destructors).
bool object_blocks_pooled();

// A thread that goes idle between pieces of work (a server's connection
// worker) hands its free blocks to the shared stack, so they neither wait
// with it nor keep their slabs from being given back.
void hand_back_thread_blocks();

// Slabs of one program copy that comes and goes (a web visitor's): the
// small blocks allocated while it is current (SlabGroupScope) come from
// these slabs only, and whatever thread frees them gives them back here.
// When the group ends, every slab without a live block goes back to the C
// heap at once, and one still holding a block that outlived the copy keeps
// only the pages under such blocks, and goes with its last one. Nothing is
// pooled where object_blocks_pooled() is false: then it does nothing.
class SlabGroup {
  public:
    SlabGroup();
    ~SlabGroup();
    SlabGroup(const SlabGroup&) = delete;
    SlabGroup& operator=(const SlabGroup&) = delete;

  private:
    friend class SlabGroupScope;
    void* group_ = nullptr;
};

// The group is this thread's current one while the scope lasts; scopes
// nest. The group must outlive the scope.
class SlabGroupScope {
  public:
    explicit SlabGroupScope(SlabGroup& group);
    ~SlabGroupScope();
    SlabGroupScope(const SlabGroupScope&) = delete;
    SlabGroupScope& operator=(const SlabGroupScope&) = delete;

  private:
    void* previous_ = nullptr;
    bool entered_ = false;
};

// While it lasts, this thread allocates as though no group were current:
// for what outlives the copy that happens to run, such as a thread's own
// caches, which would otherwise keep that copy's slabs after it ended.
class OutsideGroupsScope {
  public:
    OutsideGroupsScope();
    ~OutsideGroupsScope();
    OutsideGroupsScope(const OutsideGroupsScope&) = delete;
    OutsideGroupsScope& operator=(const OutsideGroupsScope&) = delete;

  private:
    void* previous_ = nullptr;
};

// Whether a block from operator new lies in a group's slab.
bool in_slab_group(const void* block);

// Bytes of the slabs all groups hold, ended or not.
std::size_t slab_group_bytes();

}  // namespace ovex::userland::velth
