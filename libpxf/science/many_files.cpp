/*
 * Runs one job over a list of files on several threads and hands the results back in the list's
 * order. The result vector is sized before the threads start and the job for index i writes only
 * slot i, so no lock is taken and the order does not hang on which thread ends first. For table
 * rows the paths are first expanded by walk_all, and an entry that carries a walk's error becomes
 * a result of its own instead of stopping the rest.
 */
#include "science/many_files.h"

#include <atomic>

#include <utility>

#include <pxf/keywords.h>
#include <pxf/pixel_type.h>
#include "reader/thread_pool.h"
#include "reader/value_cache.h"

namespace pxf {

std::vector<WalkEntry> walk_all(const std::vector<std::string> &paths)
{
    std::vector<WalkEntry> items;
    const auto add_walk = [&items](Walk walk) {
        while (std::optional<WalkEntry> entry = walk.next())
            items.push_back(std::move(*entry));
    };
    for (const std::string &path : paths) {
        Walk walk(path);
        while (std::optional<WalkEntry> entry = walk.next()) {
            // A folder given as a file name is walked on the spot, so its files come where it
            // stood; what that inner walk yields is kept as it is and not expanded again.
            if (is_folder_given(*entry))
                add_walk(Walk::folder(entry->path));
            else
                items.push_back(std::move(*entry));
        }
    }
    return items;
}

std::vector<std::optional<FileDescription>> describe_files(const std::vector<std::string> &paths,
                                                           std::int64_t image, int threads)
{
    std::vector<std::optional<FileDescription>> described(paths.size());
    for_each_index(paths.size(), threads, [&](std::size_t i, ValueCache &cache) {
        try {
            const File file = File::open(paths[i], cache);
            const Header &h = file.header();
            FileDescription d;
            if (h.value_stop_line() != 0 || image < 1 || image > h.images() || fstat(file.descriptor(), &d.info) != 0)
                return;
            if (!is_pixel_type(h.pixel_bits()))
                return;
            // The braces build a whole new description from d.info before the assignment, so the
            // status that fstat filled in survives it. fstat asked the open descriptor, not the
            // path, so it describes the file whose header was read.
            d = {h.height(), h.width(), h.pixel_bits(), h.images(), h.pixel_type(), d.info};
            described[i] = std::move(d);
        } catch (const Error &) {
        }
    });
    return described;
}

std::vector<std::vector<Finding>> check_entries(const std::vector<WalkEntry> &entries, int threads)
{
    std::vector<std::vector<Finding>> findings(entries.size());
    for_each_index(entries.size(), threads, [&](std::size_t i, ValueCache &cache) {
        const WalkEntry &e = entries[i];
        if (e.error.empty()) {
            findings[i] = check_with_keywords(e.path, cache, CheckOptions());
            return;
        }
        Finding finding;
        finding.code = e.error_code();
        finding.text = e.error;
        findings[i] = {finding};
    });
    return findings;
}

std::vector<FileRow> table_rows(const std::vector<std::string> &paths, const std::vector<std::string> &keys,
                                int threads,
                                const std::function<std::shared_ptr<const KeywordMap>(const std::string &)> &map_of)
{
    const std::vector<WalkEntry> items = walk_all(paths);
    std::vector<FileRow> rows(items.size());
    std::vector<std::shared_ptr<const KeywordMap>> maps(items.size());
    if (map_of)
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].error.empty())
                maps[i] = map_of(items[i].path);
    // A memo for each thread, as the cache is, and for each call: a map
    // of an earlier call may have left its address to another.
    static std::atomic<std::uint64_t> calls{0};
    // The count starts at 1 and memo_call at 0, so a thread new to this code finds a mismatch and
    // starts with a fresh memo.
    const std::uint64_t call = ++calls;
    for_each_index(items.size(), threads, [&](std::size_t i, ValueCache &cache) {
        rows[i].path = items[i].path;
        if (items[i].error.empty()) {
            thread_local KeywordMemo memo;
            thread_local std::uint64_t memo_call = 0;
            if (memo_call != call) {
                memo = KeywordMemo();
                memo_call = call;
            }
            TableRow row = table_row(items[i].path, keys, cache, &memo, maps[i].get());
            rows[i].values = std::move(row.values);
            if (row.file)
                std::move(*row.file).give_lines(cache);
            return;
        }
        // A failed entry still gets one value for each key, made from its path alone, so its
        // columns line up with the keys.
        for (const std::string &key : keys)
            rows[i].values.push_back(table_value(key, TableSources{items[i].path}));
    });
    return rows;
}

} // namespace pxf
