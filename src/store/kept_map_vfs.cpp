#include "store/kept_map_vfs.h"

#include <algorithm>
#include <sqlite3.h>

namespace vemba::sql {

namespace {

sqlite3_vfs* g_base = nullptr;

// The layer's file, with the default layer's file right behind it in the same block.
struct KeptMapFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool mainDb;
    // Whether the map may exist, and the file's size when it was made (it spans that
    // much, up to the connection's limit).
    bool mapped;
    sqlite3_int64 sizeAtMap;
};

KeptMapFile& self(sqlite3_file* f)
{
    return *reinterpret_cast<KeptMapFile*>(f);
}

sqlite3_file* real(sqlite3_file* f)
{
    return self(f).real;
}

int version(sqlite3_file* f)
{
    return real(f)->pMethods->iVersion;
}

// Whether the map made at `sizeAtMap` still serves the file as it is now.
bool mapServes(KeptMapFile& f)
{
    sqlite3_file* r = f.real;
    sqlite3_int64 size = 0;
    if (r->pMethods->xFileSize(r, &size) != SQLITE_OK)
        return false;
    // Asks the limit without changing it.
    sqlite3_int64 limit = -1;
    if (r->pMethods->xFileControl(r, SQLITE_FCNTL_MMAP_SIZE, &limit) != SQLITE_OK || limit < 0)
        return false;
    // A map past the file's end holds pages that are no longer there.
    if (size < f.sizeAtMap)
        return false;
    const sqlite3_int64 spans = std::min(f.sizeAtMap, limit);
    const sqlite3_int64 could = std::min(size, limit);
    // Pages past the map are read into SQLite's page cache, which every commit clears: a
    // file grown well past its map is mapped again, once, at its new size.
    return could - spans <= spans / 16;
}

int xClose(sqlite3_file* f)
{
    return real(f)->pMethods->xClose(real(f));
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at)
{
    return real(f)->pMethods->xRead(real(f), p, n, at);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at)
{
    return real(f)->pMethods->xWrite(real(f), p, n, at);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags)
{
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg)
{
    // A new limit may drop or make the map: the next page asked for tells its size.
    if (op == SQLITE_FCNTL_MMAP_SIZE && arg && *static_cast<sqlite3_int64*>(arg) >= 0)
        self(f).mapped = false;
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p)
{
    return version(f) >= 2 ? real(f)->pMethods->xShmMap(real(f), region, size, extend, p) : SQLITE_IOERR;
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return version(f) >= 2 ? real(f)->pMethods->xShmLock(real(f), offset, n, flags) : SQLITE_IOERR;
}
void xShmBarrier(sqlite3_file* f)
{
    if (version(f) >= 2)
        real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return version(f) >= 2 ? real(f)->pMethods->xShmUnmap(real(f), deleteFlag) : SQLITE_OK;
}
int xFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p)
{
    *p = nullptr;
    if (version(f) < 3)
        return SQLITE_OK;
    KeptMapFile& file = self(f);
    // The default layer maps the file at the first page asked for after the map went.
    if (file.mainDb && !file.mapped && file.real->pMethods->xFileSize(file.real, &file.sizeAtMap) == SQLITE_OK)
        file.mapped = true;
    return real(f)->pMethods->xFetch(real(f), at, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 at, void* page)
{
    if (version(f) < 3)
        return SQLITE_OK;
    KeptMapFile& file = self(f);
    // No page: SQLite asks for the whole map to go, which it does when the file changed.
    if (!page) {
        if (file.mainDb && file.mapped && mapServes(file))
            return SQLITE_OK;
        file.mapped = false;
    }
    return real(f)->pMethods->xUnfetch(real(f), at, page);
}

const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    KeptMapFile& file = self(f);
    file.real = reinterpret_cast<sqlite3_file*>(&file + 1);
    file.real->pMethods = nullptr;
    file.mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    file.mapped = false;
    file.sizeAtMap = 0;
    const int rc = g_base->xOpen(g_base, name, file.real, flags, outFlags);
    // SQLite closes a file whose opening failed only when it has methods.
    f->pMethods = file.real->pMethods ? &kMethods : nullptr;
    return rc;
}

} // namespace

const char* keptMapVfs()
{
    static const char* const name = []() -> const char* {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 1)
            return nullptr;
        g_base = base;
        // Every other call goes to the default layer as it is, with its own data.
        static sqlite3_vfs layer = *base;
        layer.zName = "vemba-kept-map";
        layer.szOsFile = int(sizeof(KeptMapFile)) + base->szOsFile;
        layer.pNext = nullptr;
        layer.xOpen = xOpen;
        if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK)
            return nullptr;
        return layer.zName;
    }();
    return name;
}

} // namespace vemba::sql
