// Writing a shared schema file. The file is built under a name of its own
// beside the target and renamed over it once sealed, so that processes which
// have the previous file mapped keep a complete file, and a failed load never
// leaves a half-written file behind.
#include "schema/file_writer.h"

#include <fcntl.h>
#include <quorz/maapi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "base/diag.h"
#include "schema/file_check.h"
#include "type/type_internal.h"

namespace quorz::schema::file {
namespace {

// The one writer of this process. It starts and is discarded on failure under
// maapi_load_schemas_lock, so at most one schema file is being built at a time.
Writer g_writer;

// Rounds n up to a multiple of to, which must not be zero: round_up(13, 8) is 16, and 16 stays 16.
constexpr std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// The file grows by this many pages at a time, 65536 bytes with 4096-byte pages, so that small
// allocations do not each cost an ftruncate and a mapping change.
constexpr std::size_t kGrowPages = 16;

unsigned long long ull(std::size_t n) {
    return static_cast<unsigned long long>(n);
}

unsigned long long addr_of(const void *p) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

// 1 + the index of fn in table, 0 for an empty slot, -1 for a function the
// file cannot name.
template <class Fn, std::size_t N>
long number_of(Fn fn, const Fn (&table)[N]) {
    if (!fn) return 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (table[k] == fn) return static_cast<long>(k) + 1;
    }
    return -1;
}

template <class Fn>
bool encode(Fn &slot, long number) {
    // A function without a number leaves its slot untouched and makes the whole encoding fail,
    // since its address would mean nothing to a reader.
    if (number < 0) return false;
    slot = reinterpret_cast<Fn>(static_cast<uintptr_t>(number));
    return true;
}

// The callbacks of a schema type as the numbers the file keeps.
bool encode_callbacks(quorz_type *t) {
    // This works only once per type: a slot that already holds a number, such as 3, matches no
    // function in the table, gives -1 and fails.
    long t2v = number_of(t->text_to_value, quorz_schema_text_to_value_fns);
    long v2t = number_of(t->value_to_text, quorz_schema_value_to_text_fns);
    long val = number_of(t->validate, quorz_schema_validate_fns);
    return encode(t->text_to_value, t2v) && encode(t->value_to_text, v2t) &&
           encode(t->validate, val);
}

// The callback words of a table are this process's addresses: readers set
// their own.
void scrub(quorz_hashtable *t) {
    if (!t) return;
    t->hash = nullptr;
    t->equal = nullptr;
    t->alloc = nullptr;
    t->release = nullptr;
    t->destroy_key = nullptr;
    t->user_data = nullptr;
}

// A fresh file beside path, readable and writable as the umask allows.
int create_beside(const std::string &path, std::string &temp) {
    // The process id separates processes and the counter separates calls within one. O_EXCL
    // settles what remains, such as a leftover file of an earlier process with the same id.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try. Other errors return -1 at once with
        // errno intact for the caller's message.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

Writer *pending_writer() {
    return g_writer.pending() ? &g_writer : nullptr;
}

bool Writer::fail(int code, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // The first failure is the one kept, and finish() reports it again. While it is set, alloc()
    // and alloc_type() return null, so later failures, often just consequences, do not replace the
    // cause.
    if (fail_code_ == 0) {
        fail_code_ = code;
        fail_text_ = text;
    }
    ret_err(code, "%s", text);
    return false;
}

int Writer::start(void *addr, std::size_t size, const char *path, bool keep_size, bool fixed_addr,
                  std::size_t page) {
    discard();
    int fd = create_beside(path, temp_);
    if (fd < 0) return ret_err(QUORZ_ERR_OS, "Failed to open %s: %s", path, strerror(errno));
    // Set before path_ is copied: if that copy throws, discard() still finds the descriptor to
    // close and the temporary file to remove.
    fd_ = fd;
    path_ = path;
    want_ = addr;
    size_ = size;
    keep_size_ = keep_size;
    fixed_addr_ = fixed_addr;
    page_ = page;
    // These must be the first two allocations, because the format fixes their offsets: the header
    // lands at 0 and the seal at 3704, which is already a multiple of 8. The first one also
    // creates the mapping, so base_ is null until then.
    void *room = alloc(sizeof(Header));
    if (!room || !alloc(sizeof(Seal))) {
        discard();
        return QUORZ_ERR;
    }
    Header *h = header();
    std::memcpy(h->magic, kMagic, sizeof kMagic);
    h->pointer_size = sizeof(void *);
    h->word_size = sizeof(uint32_t);
    h->byte_order = kByteOrderMark;
    // The address actually obtained, not the one asked for: without fixed_addr the system may have
    // put the mapping elsewhere, and the pointers in the records follow base_.
    h->address = base_;
    h->length = keep_size ? static_cast<uint32_t>(size) : 0;
    h->flags = fixed_addr ? kFixedAddress : 0;
    h->version = QUORZ_LIB_VSN;
    return QUORZ_OK;
}

void Writer::discard() {
    if (base_) munmap(base_, mapped_);
    if (fd_ >= 0) {
        close(fd_);
        unlink(temp_.c_str());
    }
    reset();
}

void Writer::reset() {
    fd_ = -1;
    path_.clear();
    temp_.clear();
    base_ = nullptr;
    want_ = nullptr;
    mapped_ = file_length_ = size_ = 0;
    keep_size_ = fixed_addr_ = false;
    main_free_ = type_start_ = type_end_ = type_used_ = 0;
    fail_code_ = 0;
    fail_text_.clear();
}

bool Writer::map(std::size_t length) {
    if (!base_) {
        // The first mapping: at addr exactly when asked for (never over
        // something mapped there already), else where the system puts it.
        int flags = MAP_SHARED | (fixed_addr_ ? MAP_FIXED_NOREPLACE : 0);
        // MAP_SHARED is what carries the records into the file. Without the fixed flag, want_ is
        // only a hint.
        void *p = mmap(want_, length, PROT_READ | PROT_WRITE, flags, fd_, 0);
        if (p == MAP_FAILED) {
            return fail(QUORZ_ERR_OS, "Failed to mmap %llu bytes at 0x%llx: %s", ull(length),
                        addr_of(want_), strerror(errno));
        }
        if (fixed_addr_ && p != want_) {
            // Kernels that do not know MAP_FIXED_NOREPLACE take the address as a hint and may
            // succeed somewhere else.
            munmap(p, length);
            return fail(QUORZ_ERR_OS, "Failed to mmap %llu bytes at 0x%llx: mmap() returned 0x%llx",
                        ull(length), addr_of(want_), addr_of(p));
        }
        base_ = static_cast<unsigned char *>(p);
        mapped_ = length;
        return true;
    }
    // Records point into the mapping: it grows where it is or not at all.
    void *p = mremap(base_, mapped_, length, 0);
    if (p == MAP_FAILED) {
        return fail(QUORZ_ERR_OS, "Failed to mmap %llu bytes at 0x%llx: %s", ull(length),
                    addr_of(base_), strerror(errno));
    }
    mapped_ = length;
    return true;
}

// Makes the first need bytes usable, in the file and in the mapping. With size_ 0 and 4096-byte
// pages, a first need of 3704 gives a file of 65536 bytes; a later need of 70000 gives 131072. A
// given size is used whole from the start, and exceeded only when keep_size_ is off.
bool Writer::cover(std::size_t need) {
    if (keep_size_ && need > size_)
        return fail(QUORZ_ERR_PROTOUSAGE, "Given fixed size %llu is insufficient", ull(size_));
    if (file_length_ < need) {
        std::size_t length;
        if (file_length_ == 0 && size_ != 0 && size_ >= need) {
            length = size_;
        } else {
            length = file_length_ != 0 ? file_length_ : size_;
            while (length < need) length += kGrowPages * page_;
        }
        // The file is extended before the mapping, as touching mapped pages beyond the end of the
        // file raises SIGBUS.
        if (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
            return fail(QUORZ_ERR_OS, "Failed to grow mmapped file to %llu bytes: %s", ull(length),
                        strerror(errno));
        }
        file_length_ = length;
    }
    return mapped_ >= file_length_ || map(file_length_);
}

void *Writer::alloc(std::size_t size) {
    // The size limit keeps the rounding and the sums below from wrapping around.
    if (fail_code_ != 0 || size > (std::size_t{1} << 40)) return nullptr;
    std::size_t n = round_up(size != 0 ? size : 1, 8);
    std::size_t start = main_free_;
    // The block would run into the type run ahead, so it goes behind it. With main_free_ at 8000,
    // n 400 and a run from 8192 to 12288, the block starts at 12288, and the 192 bytes before the
    // run stay unused.
    if (type_end_ > type_start_ && type_start_ >= start && type_start_ < start + n)
        start = type_end_;
    if (!cover(start + n)) return nullptr;
    main_free_ = start + n;
    std::memset(base_ + start, 0, n);
    return base_ + start;
}

// Packs type records into page-aligned runs apart from the main region. A run still ahead of
// main_free_ can be extended in place; one that has been passed is closed, and its records stay
// where they are.
void *Writer::alloc_type(std::size_t size) {
    if (fail_code_ != 0 || size > page_) return nullptr;
    std::size_t n = round_up(size != 0 ? size : 1, 8);
    if (type_used_ + n > type_end_ - type_start_) {
        // Also true for the very first type, when the run is empty at 0: with main_free_ at 3720
        // and 4096-byte pages, the run starts at 4096.
        if (type_start_ < main_free_) {
            // The main region has passed this run: a new one at the first
            // page boundary past both.
            type_start_ = std::max(round_up(type_start_ + 1, page_), round_up(main_free_, page_));
            type_end_ = type_start_;
            type_used_ = 0;
        }
        while (type_used_ + n > type_end_ - type_start_) type_end_ += page_;
        if (!cover(type_end_)) return nullptr;
    }
    unsigned char *p = base_ + type_start_ + type_used_;
    type_used_ += n;
    std::memset(p, 0, n);
    return p;
}

quorz_type *Writer::builtin(quorz_type *t) const {
    // Types outside the built-in table, and null, pass through unchanged. A built-in type becomes
    // the record with the same index in the header, which is at the same address for each reader.
    if (!t || t < quorz_types || t >= quorz_types + QUORZ_NUM_TYPES) return t;
    return &header()->types[t - quorz_types];
}

std::size_t Writer::used() const {
    return type_end_ > main_free_ ? type_end_ : main_free_;
}

int Writer::complete(const State &state, const Names *names) {
    Header *h = header();
    h->ns = state.ns;
    h->nns = state.nns;
    h->ntree = 0;
    for (int k = 0; k < state.nns; ++k) {
        const quorz_ns_schema &ns = state.ns[k];
        // The reader allocates its published list by this count and fills one entry per namespace
        // with has_tree, so the two must agree.
        if (ns.has_tree) ++h->ntree;
        for (int j = 0; j < ns.ntypes; ++j) {
            if (!encode_callbacks(ns.types[j].type))
                return quorz_internal_error("Type %s has callbacks a schema file cannot hold",
                                            ns.types[j].name);
        }
    }
    h->maps = state.maps;
    h->nmaps = state.nmaps;
    for (int k = 0; k < state.nmaps; ++k) {
        scrub(state.maps[k].hash2prefix);
        scrub(state.maps[k].prefix2hash);
    }
    h->hash2str = names ? names->hash2str : nullptr;
    h->str2hash = names ? names->str2hash : nullptr;
    scrub(h->hash2str);
    scrub(h->str2hash);
    return QUORZ_OK;
}

int Writer::finish(int rv, const State &state, const Names *names) {
    // A recorded failure overrides the caller's rv, even QUORZ_OK, because the records may be
    // incomplete after a refused allocation.
    if (fail_code_ != 0) rv = ret_err(fail_code_, "%s", fail_text_.c_str());
    if (rv == QUORZ_OK) rv = complete(state, names);
    // Without a requested size, the spare room from growing is cut off: 70000 bytes used become
    // 73728 with 4096-byte pages. mapped_ keeps the old length for munmap, while the check and
    // digest below stop at file_length_.
    if (size_ == 0) {
        std::size_t length = round_up(used(), page_);
        if (length < file_length_) {
            if (ftruncate(fd_, static_cast<off_t>(length)) != 0 && rv == QUORZ_OK) {
                rv = ret_err(QUORZ_ERR_OS, "Failed to grow mmapped file to %llu bytes: %s",
                             ull(length), strerror(errno));
            }
            file_length_ = length;
        }
    }
    // Readers accept only what the structure check accepts; a schema that
    // would fail it (cycles of types, say, which only the loaded schema's
    // conversions would run into) is not written.
    Fixups fixups;
    if (rv == QUORZ_OK &&
        !check_schema(base_, reinterpret_cast<uintptr_t>(base_), file_length_, fixups))
        rv = quorz_internal_error("Bad schema data");
    if (rv == QUORZ_OK) {
        // Sealing comes after all other writes, since a later change would break the digest. The
        // length is stored first because the digest covers it; the digest's own word counts as
        // zero, so storing it afterwards does not alter the result.
        Seal seal{file_length_, 0};
        std::memcpy(base_ + kSealOffset, &seal, sizeof seal);
        seal.digest = digest(base_, file_length_, kDigestOffset);
        std::memcpy(base_ + kSealOffset, &seal, sizeof seal);
        if (msync(base_, file_length_, MS_ASYNC) != 0)
            rv = ret_err(QUORZ_ERR_OS, "Failed to msync(): %s", strerror(errno));
    }
    // From here on, pointers into the mapping, including those in state, must not be followed.
    munmap(base_, mapped_);
    base_ = nullptr;
    if (close(fd_) != 0 && rv == QUORZ_OK)
        rv = ret_err(QUORZ_ERR_OS, "Failed to close %s: %s", temp_.c_str(), strerror(errno));
    fd_ = -1;
    if (rv == QUORZ_OK && rename(temp_.c_str(), path_.c_str()) != 0)
        rv = ret_err(QUORZ_ERR_OS, "Failed to rename %s: %s", path_.c_str(), strerror(errno));
    if (rv != QUORZ_OK) unlink(temp_.c_str());
    reset();
    return rv;
}

}  // namespace quorz::schema::file

using quorz::schema::file::g_writer;

int quorz_mmap_schemas_setup(void *addr, size_t size, const char *filename, int flags) {
    quorz_clear_err();
    bool keep_size = (flags & QUORZ_MMAP_SCHEMAS_KEEP_SIZE) != 0;
    bool fixed_addr = (flags & QUORZ_MMAP_SCHEMAS_FIXED_ADDR) != 0;
    if (keep_size && size == 0)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Can't give QUORZ_MMAP_SCHEMAS_KEEP_SIZE when size == 0");
    if (fixed_addr && !addr) {
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Can't give QUORZ_MMAP_SCHEMAS_FIXED_ADDR when addr == NULL");
    }
    // The header keeps a fixed size in 32 bits.
    if (keep_size && size > UINT32_MAX) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Given fixed size %llu is too large",
                       static_cast<unsigned long long>(size));
    }
    if (!filename)
        return ret_err(QUORZ_ERR_OS, "Failed to open %s: %s", "(null)", strerror(EINVAL));
    // sysconf can return -1 without setting errno, so a stale value must not end up in the
    // message.
    errno = 0;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return ret_err(QUORZ_ERR_OS, "Failed to obtain page size: %s", strerror(errno));
    pthread_mutex_lock(&maapi_load_schemas_lock);
    int rv;
    try {
        // The installed schema goes first, which frees its address range for the new mapping. If
        // start() then fails, no schema is installed.
        quorz::schema::install(nullptr);
        quorz::schema::install_names(nullptr);
        rv = g_writer.start(addr, size, filename, keep_size, fixed_addr,
                            static_cast<std::size_t>(page));
    } catch (const std::bad_alloc &) {
        // The exception is caught here so that the unlock below is still reached and a
        // half-started file is removed.
        g_writer.discard();
        rv = ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    }
    pthread_mutex_unlock(&maapi_load_schemas_lock);
    return rv;
}
