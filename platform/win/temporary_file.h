#pragma once
// Files the program makes for itself: a temporary copy is created new and exclusively (a link or
// file someone planted at its name is never written through), belongs to one owner from the
// moment it exists, and goes with that owner on every way out, a cancelled worker's included.
#include <string>
#include <sys/types.h>

namespace platform {

// The folder is a real folder (not a link to one) of this process's user, and no one else may
// write to it: a file made there cannot be swapped or re-pointed by another user afterwards.
bool IsPrivateFolder(const std::string& path);

// What a temporary copy does with an entry already at its name.
enum class Leftover {
    Replace,  // a file or link an earlier run left in a private folder is unlinked (never followed)
    Refuse,   // creation fails
};

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { Remove(); }
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates `path` new (O_CREAT|O_EXCL|O_NOFOLLOW, the given mode less the umask), empty. A
    // file this owner held before is removed first. False when the name is taken and may not be
    // replaced, or the folder refuses it.
    bool Create(const std::string& path, Leftover leftover = Leftover::Replace, mode_t mode = 0600);
    // A name beside `near` no one else uses (near.PID.N), made as Create does with Leftover::Refuse.
    bool CreateBeside(const std::string& near, mode_t mode = 0666);

    bool Created() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

    // Removes the file now, if its name still names the file this owner made (a later owner may
    // have put its own file there).
    void Remove();
    // Renames the file over `target` (in the same folder) and lets it stay; false (the file still
    // owned) when the rename failed.
    bool KeepAs(const std::string& target);

private:
    void Forget();

    std::string m_path;
    int m_fd = -1;  // held open so that no other file can take the inode that identifies this one
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

}  // namespace platform
