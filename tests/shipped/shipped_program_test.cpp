// The program that patches carry is built like a Debian root program: a
// static PIE (no fixed address for its code and data), its relocations
// resolved at start and then read-only, a stack that is not executable, and
// the project's own code compiled with the stack protector, the fortified
// calls and the x86 control-flow marks.  These tests read the
// built ELF files themselves, so that a change of the build that drops any
// of it fails here rather than on an appliance.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A view of one 64-bit ELF image in memory; every read is bounds-checked.
class Elf {
public:
    explicit Elf(const unsigned char *data, size_t size) : data_(data), size_(size)
    {
        ok_ = size >= sizeof(Elf64_Ehdr) && memcmp(data, ELFMAG, SELFMAG) == 0 && data[EI_CLASS] == ELFCLASS64;
        if (ok_) {
            memcpy(&eh_, data, sizeof eh_);
        }
    }

    bool ok() const { return ok_; }
    const Elf64_Ehdr &header() const { return eh_; }

    template <typename T>
    bool at(uint64_t offset, T *out) const
    {
        if (offset > size_ || size_ - offset < sizeof(T)) {
            return false;
        }
        memcpy(out, data_ + offset, sizeof(T));
        return true;
    }

    std::vector<Elf64_Phdr> segments() const { return table<Elf64_Phdr>(eh_.e_phoff, eh_.e_phnum, eh_.e_phentsize); }
    std::vector<Elf64_Shdr> sections() const { return table<Elf64_Shdr>(eh_.e_shoff, eh_.e_shnum, eh_.e_shentsize); }

    // The entries of a header table that lie inside the image.
    template <typename T>
    std::vector<T> table(uint64_t offset, unsigned count, unsigned entrySize) const
    {
        std::vector<T> out;
        for (unsigned i = 0; i < count; ++i) {
            T entry;
            if (at(offset + uint64_t(i) * entrySize, &entry)) {
                out.push_back(entry);
            }
        }
        return out;
    }

    std::string string(const Elf64_Shdr &table, uint64_t index) const
    {
        std::string s;
        for (uint64_t o = table.sh_offset + index; o < size_ && o < table.sh_offset + table.sh_size && data_[o];
             ++o) {
            s += static_cast<char>(data_[o]);
        }
        return s;
    }

    std::string sectionName(const Elf64_Shdr &s) const
    {
        std::vector<Elf64_Shdr> all = sections();
        return eh_.e_shstrndx < all.size() ? string(all[eh_.e_shstrndx], s.sh_name) : "";
    }

    // The names of the symbol table's symbols, defined or (with undefined)
    // only those it needs from elsewhere.
    std::set<std::string> symbols(bool undefined) const
    {
        std::set<std::string> names;
        std::vector<Elf64_Shdr> all = sections();
        for (const Elf64_Shdr &s : all) {
            if (s.sh_type != SHT_SYMTAB || s.sh_link >= all.size()) {
                continue;
            }
            for (uint64_t o = s.sh_offset; o + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size; o += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                if (!at(o, &sym) || (sym.st_shndx == SHN_UNDEF) != undefined) {
                    continue;
                }
                names.insert(string(all[s.sh_link], sym.st_name));
            }
        }
        return names;
    }

    // The x86 feature bits that every part of the object marks
    // (GNU_PROPERTY_X86_FEATURE_1_AND of its GNU property note); 0 when it
    // has no such note.
    uint32_t x86Features() const
    {
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_type != SHT_NOTE) {
                continue;
            }
            const uint64_t align = s.sh_addralign >= 8 ? 8 : 4;
            auto up = [align](uint64_t n) { return (n + align - 1) / align * align; };
            for (uint64_t o = s.sh_offset; o + sizeof(Elf64_Nhdr) <= s.sh_offset + s.sh_size;) {
                Elf64_Nhdr n;
                if (!at(o, &n)) {
                    break;
                }
                // The name and the descriptor each start on the alignment.
                uint64_t desc = o + up(sizeof n + n.n_namesz);
                uint64_t next = desc + up(n.n_descsz);
                char name[4] = {};
                if (n.n_type == NT_GNU_PROPERTY_TYPE_0 && n.n_namesz == 4 && at(o + sizeof n, &name) &&
                    memcmp(name, "GNU", 4) == 0) {
                    // Properties: type, size, data padded to the alignment.
                    for (uint64_t p = desc; p + 8 <= desc + n.n_descsz;) {
                        uint32_t type = 0, size = 0, bits = 0;
                        if (!at(p, &type) || !at(p + 4, &size)) {
                            break;
                        }
                        if (type == GNU_PROPERTY_X86_FEATURE_1_AND && size == 4 && at(p + 8, &bits)) {
                            return bits;
                        }
                        p += 8 + up(size);
                    }
                }
                o = next;
            }
        }
        return 0;
    }

private:
    const unsigned char *data_;
    size_t size_;
    bool ok_ = false;
    Elf64_Ehdr eh_{};
};

bool hasCheckedCall(const std::set<std::string> &names)
{
    for (const std::string &n : names) {
        if (n.size() > 6 && n.rfind("__", 0) == 0 && n.compare(n.size() - 4, 4, "_chk") == 0 &&
            n != "__stack_chk_fail") {
            return true;
        }
    }
    return false;
}

TEST(ShippedProgram, IsAStaticPieWithFullRelro)
{
    Bytes image = readAll(UPDATER_SHIPPED_BINARY);
    Elf elf(image.data(), image.size());
    ASSERT_TRUE(elf.ok()) << UPDATER_SHIPPED_BINARY;
    EXPECT_EQ(elf.header().e_type, ET_DYN) << "not position independent";

    const Elf64_Phdr *relro = nullptr;
    const Elf64_Phdr *dynamic = nullptr;
    std::vector<Elf64_Phdr> segments = elf.segments();
    for (const Elf64_Phdr &p : segments) {
        EXPECT_NE(p.p_type, static_cast<uint32_t>(PT_INTERP)) << "has a dynamic loader: not static";
        if (p.p_type == PT_GNU_RELRO) {
            relro = &p;
        } else if (p.p_type == PT_DYNAMIC) {
            dynamic = &p;
        }
    }
    ASSERT_NE(relro, nullptr) << "no GNU_RELRO segment";
    ASSERT_NE(dynamic, nullptr) << "a static PIE has a dynamic section for its own relocations";

    bool bindNow = false;
    for (uint64_t o = dynamic->p_offset; o + sizeof(Elf64_Dyn) <= dynamic->p_offset + dynamic->p_filesz;
         o += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        ASSERT_TRUE(elf.at(o, &d));
        if (d.d_tag == DT_NULL) {
            break;
        }
        bindNow = bindNow || (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_BIND_NOW) != 0) ||
                  (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_NOW) != 0);
    }
    EXPECT_TRUE(bindNow) << "relocations are not all resolved at start (no BIND_NOW)";

    // Every table of addresses that relocation writes lies in the segment
    // that is made read-only once they are written.
    int tables = 0;
    for (const Elf64_Shdr &s : elf.sections()) {
        std::string name = elf.sectionName(s);
        if (name != ".got" && name != ".got.plt") {
            continue;
        }
        ++tables;
        EXPECT_GE(s.sh_addr, relro->p_vaddr) << name;
        EXPECT_LE(s.sh_addr + s.sh_size, relro->p_vaddr + relro->p_memsz) << name << " is writable after start";
    }
    EXPECT_GE(tables, 1) << "no GOT found";
}

TEST(ShippedProgram, StackIsNotExecutable)
{
    Bytes image = readAll(UPDATER_SHIPPED_BINARY);
    Elf elf(image.data(), image.size());
    ASSERT_TRUE(elf.ok());
    // Without the segment the kernel would make the stack executable.
    int stacks = 0;
    for (const Elf64_Phdr &p : elf.segments()) {
        if (p.p_type == PT_GNU_STACK) {
            ++stacks;
            EXPECT_EQ(p.p_flags & PF_X, 0u) << "the stack is executable";
        }
    }
    EXPECT_EQ(stacks, 1) << "no GNU_STACK segment";
}

TEST(ShippedProgram, CarriesTheStackProtectorAndCheckedCalls)
{
    // The program is stripped: its symbols are in the debug file beside it.
    Bytes debug = readAll(std::string(UPDATER_SHIPPED_BINARY) + ".debug");
    Elf elf(debug.data(), debug.size());
    ASSERT_TRUE(elf.ok());
    std::set<std::string> defined = elf.symbols(false);
    EXPECT_TRUE(defined.count("__stack_chk_fail"));
    EXPECT_TRUE(hasCheckedCall(defined));
}

// The objects of one of the project's archives, each as its bytes.
std::vector<Bytes> objectsOf(const char *archive)
{
    std::vector<Bytes> objects;
    Bytes ar = readAll(archive);
    if (ar.size() < 8 || memcmp(ar.data(), "!<arch>\n", 8) != 0) {
        ADD_FAILURE() << archive << " is no archive";
        return objects;
    }
    // Members: a 60-byte header with the size at 48 (10 decimal digits),
    // the data, padded to an even offset.
    for (size_t o = 8; o + 60 <= ar.size();) {
        size_t size = std::stoul(std::string(reinterpret_cast<const char *>(&ar[o + 48]), 10));
        size_t data = o + 60;
        if (size > ar.size() - data) {
            ADD_FAILURE() << archive << ": a member runs past the end";
            break;
        }
        Elf member(&ar[data], size);
        if (member.ok() && member.header().e_type == ET_REL) {
            objects.emplace_back(ar.begin() + data, ar.begin() + data + size);
        }
        o = data + size + (size & 1);
    }
    return objects;
}

// The C library brings both of its own: each of the project's libraries
// must call them itself.
TEST(ShippedProgram, EveryLibraryOfTheProjectIsCompiledHardened)
{
    for (const char *archive : {QARNC_ARCHIVE, HA_ARCHIVE, VELM_ARCHIVE, UPDT_ARCHIVE}) {
        SCOPED_TRACE(archive);
        std::vector<Bytes> objects = objectsOf(archive);
        std::set<std::string> needed;
        for (const Bytes &o : objects) {
            std::set<std::string> u = Elf(o.data(), o.size()).symbols(true);
            needed.insert(u.begin(), u.end());
        }
        EXPECT_GE(objects.size(), 1u);
        EXPECT_TRUE(needed.count("__stack_chk_fail")) << "compiled without the stack protector";
        EXPECT_TRUE(hasCheckedCall(needed)) << "compiled without _FORTIFY_SOURCE";
    }
}

// -fcf-protection=full marks each object for both indirect-branch tracking
// and the shadow stack; a single object without the mark (an assembler
// source, a file built apart) takes both from the program that links it.
TEST(ShippedProgram, EveryObjectOfTheLibrariesCarriesTheControlFlowMarks)
{
    const uint32_t both = GNU_PROPERTY_X86_FEATURE_1_IBT | GNU_PROPERTY_X86_FEATURE_1_SHSTK;
    for (const char *archive : {QARNC_ARCHIVE, HA_ARCHIVE, VELM_ARCHIVE, UPDT_ARCHIVE}) {
        SCOPED_TRACE(archive);
        std::vector<Bytes> objects = objectsOf(archive);
        EXPECT_GE(objects.size(), 1u);
        for (size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(Elf(objects[i].data(), objects[i].size()).x86Features() & both, both)
                << "object " << i << " lacks the IBT or SHSTK mark";
        }
    }
}

}  // namespace
