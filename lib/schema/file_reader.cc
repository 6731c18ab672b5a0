// Mapping a shared schema file for reading: the header is checked first, the
// file is mapped privately at the address it was written for (never over
// anything mapped there), its seal and structure are checked, and only then
// are the process's own words filled in and the schema installed. A file
// that is refused leaves the installed schema as it was.
#include <fcntl.h>
#include <quorz/maapi.h>
#include <quorz/schema.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/alloc.h"
#include "base/diag.h"
#include "schema/arena.h"
#include "schema/file_check.h"
#include "schema/file_format.h"
#include "schema/state.h"
#include "type/type_internal.h"

namespace {

using quorz::schema::Mapping;
using quorz::schema::Names;
using quorz::schema::State;
using namespace quorz::schema::file;

// Mappings above this address do not exist on this machine.
constexpr uintptr_t kAddressLimit = uintptr_t{1} << 47;

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

struct LockHolder {
    LockHolder() { pthread_mutex_lock(&maapi_load_schemas_lock); }
    ~LockHolder() { pthread_mutex_unlock(&maapi_load_schemas_lock); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
};

unsigned long long ull(uintptr_t n) {
    return static_cast<unsigned long long>(n);
}

int not_a_schema_file(const char *path) {
    return ret_err(QUORZ_ERR_PROTOUSAGE, "%s is not a Quorz schema file", path);
}

// Where and how the file wants to be mapped.
struct Placement {
    uintptr_t address;
    std::size_t length;
};

// Reads and checks the header of the file open on fd (size bytes long).
int probe(int fd, const char *path, std::size_t size, Placement &out) {
    void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        return ret_err(QUORZ_ERR_OS, "Failed to mmap %lld bytes: %s", static_cast<long long>(size),
                       strerror(errno));
    }
    Header h;
    std::memcpy(&h, p, sizeof h);
    munmap(p, size);
    if (std::memcmp(h.magic, kMagic, kMagicCompared) != 0) return not_a_schema_file(path);
    if (h.pointer_size != sizeof(void *) || h.word_size != sizeof(uint32_t) ||
        h.byte_order != kByteOrderMark)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "File %s is for different architecture", path);
    if (h.version != QUORZ_LIB_VSN) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "File %s was created by different library version: %x",
                       path, h.version);
    }
    if (h.length > size)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Size of %s (%lld) is too small", path,
                       static_cast<long long>(size));
    out.address = reinterpret_cast<uintptr_t>(h.address);
    out.length = h.length != 0 ? h.length : size;
    long page = sysconf(_SC_PAGESIZE);
    // Readers map at the address, never over what is there: the only flag a
    // file may ask for is the fixed address, which they always honour.
    if ((h.flags & ~kFixedAddress) != 0 || out.length < kMinLength || out.address == 0 ||
        page <= 0 || out.address % static_cast<uintptr_t>(page) != 0 ||
        out.address >= kAddressLimit || out.length > kAddressLimit - out.address)
        return not_a_schema_file(path);
    return QUORZ_OK;
}

// The seal holds the length the file was finished with and the digest of
// every byte of it.
bool sealed(const unsigned char *image, std::size_t length) {
    Seal seal;
    std::memcpy(&seal, image + kSealOffset, sizeof seal);
    return seal.length == length && seal.digest == digest(image, length, kDigestOffset);
}

// True when the file's bytes at image (to be used at address) are a sealed
// schema that is safe to use; fixups then lists what to fill in.
bool acceptable(const unsigned char *image, const Placement &at, Fixups &fixups) {
    return sealed(image, at.length) && check_schema(image, at.address, at.length, fixups);
}

template <class Fn, std::size_t N>
Fn function_of(Fn number, const Fn (&table)[N]) {
    auto n = reinterpret_cast<uintptr_t>(number);
    return n >= 1 && n <= N ? table[n - 1] : nullptr;
}

// Fills in what only this process knows: its built-in type table, the type
// callbacks behind the numbers (then the inherited ones), and the callbacks
// of the hash tables. The mapping is private, so none of it reaches the file.
void fill_in(Header *h, const Fixups &fixups) {
    std::memcpy(h->types, quorz_types, sizeof h->types);
    for (quorz_type *t : fixups.types) {
        t->text_to_value = function_of(t->text_to_value, quorz_schema_text_to_value_fns);
        t->value_to_text = function_of(t->value_to_text, quorz_schema_value_to_text_fns);
        t->validate = function_of(t->validate, quorz_schema_validate_fns);
    }
    for (quorz_type *t : fixups.types) quorz_type_inherit(t);
    // Like the tables of a loaded schema: read-only, nothing can be added.
    for (const Fixups::Table &t : fixups.tables) {
        quorz_ht_set_callbacks(t.table, t.text_keys ? quorz_str_hash : quorz_ht_int_hash,
                               t.text_keys ? quorz_str_equal : quorz_ht_int_equal,
                               quorz::schema::arena_alloc, quorz::schema::arena_release, nullptr,
                               nullptr);
    }
}

// Installs the mapped schema and its name tables in place of the current ones.
void install_mapped(const Header &h, const std::shared_ptr<const Mapping> &mapping) {
    auto state = std::make_unique<State>();
    state->mmapped = true;
    state->mapping = mapping;
    state->ns = h.ns;
    state->nns = h.nns;
    state->maps = h.maps;
    state->nmaps = h.nmaps;
    int published = h.ntree;
    auto *list = static_cast<quorz_nsinfo *>(quorz::mem::allocate(
        sizeof(quorz_nsinfo) * static_cast<std::size_t>(published ? published : 1)));
    if (list) {
        int j = 0;
        for (int k = 0; k < h.nns; ++k) {
            const quorz_ns_schema &ns = h.ns[k];
            if (ns.has_tree) list[j++] = {ns.uri, ns.prefix, ns.hash, ns.ns_text4, ns.ns_text5};
        }
        state->published = list;
        state->npublished = published;
    }
    std::unique_ptr<Names> names;
    if (h.hash2str || h.str2hash) {
        names = std::make_unique<Names>();
        names->hash2str = h.hash2str;
        names->str2hash = h.str2hash;
        names->mapping = mapping;
    }
    quorz::schema::install(state.release());
    quorz::schema::install_names(names.release());
}

int map_schema_file(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0)
        return ret_err(QUORZ_ERR_OS, "Failed to stat(%s): %s", path, strerror(errno));
    if (st.st_size < static_cast<off_t>(sizeof(Header))) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Size of %s (%lld) is too small", path,
                       static_cast<long long>(st.st_size));
    }
    // Not waiting on a FIFO put in the file's place since.
    FileCloser file{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return ret_err(QUORZ_ERR_OS, "Failed to open %s: %s", path, strerror(errno));
    // The file open is the one mapped: its own size counts.
    if (fstat(file.fd, &st) != 0)
        return ret_err(QUORZ_ERR_OS, "Failed to stat(%s): %s", path, strerror(errno));
    if (!S_ISREG(st.st_mode)) return not_a_schema_file(path);
    if (st.st_size < static_cast<off_t>(sizeof(Header))) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Size of %s (%lld) is too small", path,
                       static_cast<long long>(st.st_size));
    }
    Placement at;
    if (probe(file.fd, path, static_cast<std::size_t>(st.st_size), at) != QUORZ_OK)
        return QUORZ_ERR;

    LockHolder lock;
    Fixups fixups;
    bool replacing = quorz::schema::overlaps_installed(at.address, at.length);
    if (replacing) {
        // The schema in use occupies the range and has to go before the file
        // can be mapped there: check the file elsewhere first.
        void *p = mmap(nullptr, at.length, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (p == MAP_FAILED) {
            return ret_err(QUORZ_ERR_OS, "Failed to mmap %lld bytes: %s",
                           static_cast<long long>(at.length), strerror(errno));
        }
        Mapping probe_map(p, at.length);
        if (!acceptable(static_cast<const unsigned char *>(p), at, fixups))
            return not_a_schema_file(path);
        quorz::schema::install(nullptr);
        quorz::schema::install_names(nullptr);
    }
    // Read-only and filled in one go while it is checked (every byte is read
    // anyway); writable afterwards, for the fixes and for applications.
    void *want = reinterpret_cast<void *>(at.address);
    void *p = mmap(want, at.length, PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE | MAP_POPULATE,
                   file.fd, 0);
    if (p == MAP_FAILED) {
        return ret_err(QUORZ_ERR_OS, "Failed to mmap %llu bytes at 0x%llx: %s", ull(at.length),
                       ull(at.address), strerror(errno));
    }
    auto mapping = std::make_shared<const Mapping>(p, at.length);
    if (p != want) {
        return ret_err(QUORZ_ERR_OS, "Failed to mmap %llu bytes at 0x%llx: mmap() returned 0x%llx",
                       ull(at.length), ull(at.address), ull(reinterpret_cast<uintptr_t>(p)));
    }
    // Checked where it stays (again, when it was checked elsewhere: the file
    // may have changed in between).
    if (!acceptable(static_cast<const unsigned char *>(p), at, fixups))
        return not_a_schema_file(path);
    if (mprotect(p, at.length, PROT_READ | PROT_WRITE) != 0) {
        return ret_err(QUORZ_ERR_OS, "Failed to mmap %llu bytes at 0x%llx: %s", ull(at.length),
                       ull(at.address), strerror(errno));
    }
    auto *h = static_cast<Header *>(p);
    fill_in(h, fixups);
    install_mapped(*h, mapping);
    return QUORZ_OK;
}

}  // namespace

int quorz_mmap_schemas(const char *filename) {
    quorz_clear_err();
    if (!filename)
        return ret_err(QUORZ_ERR_OS, "Failed to stat(%s): %s", "(null)", strerror(EINVAL));
    try {
        return map_schema_file(filename);
    } catch (const std::bad_alloc &) {
        return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    }
}
