/*
 * Checks a batch of section and entry changes against the counts before and after it, then
 * translates old places into new ones. The constructor works in a fixed order: section changes are
 * checked and their total balanced, oldToNew_ is built from them, entry changes are checked and
 * gathered into sets, and finally each remaining section's count is balanced through oldToNew_. A
 * failed check throws, so no object exists for a refused update. The lookups build on those
 * results and do not check the changes again.
 */
#include "UI/BatchUpdates.h"

#include <algorithm>
#include <string>

#include "Foundation/Error.h"

namespace ui {

namespace {

[[noreturn]] void raiseUpdateError(const std::string& reason) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, reason);
}

std::string str(std::size_t n) {
    return std::to_string(n);
}

// How the reasons of refused updates speak of the entries of a section. Tables and collections word two of them a
// little differently.
struct Wording {
    std::string one, many;
    std::string beforeWhich;   // between "from section N" and "which contains only"
    bool namesInsertedSection; // "in section N after the update" rather than "in that section after the update"
};

// The separator is part of the wording: rows read "from section 1 which contains only 3 rows",
// items "from section 1, which contains only 3 items".
Wording wordingFor(BatchUpdateEntries entries) {
    if (entries == BatchUpdateEntries::Rows) {
        return {"row", "rows", " ", false};
    }
    return {"item", "items", ", ", true};
}

// The section number is the one after the update, while the count before belongs to the old
// section that became it. The moves are mentioned only when some entry crossed into or out of the
// section.
std::string mismatchReason(const Wording& w, std::size_t section, std::size_t after, std::size_t before,
                           std::size_t inserted, std::size_t deleted, std::size_t movedIn, std::size_t movedOut) {
    std::string r = "Invalid update: invalid number of " + w.many + " in section " + str(section) + ". The number of " +
                    w.many + " in the section after the update (" + str(after) +
                    ") must equal the number before the update (" + str(before) + "), plus the " + w.many +
                    " inserted (" + str(inserted) + "), minus the " + w.many + " deleted (" + str(deleted) + ")";
    if (movedIn || movedOut) {
        r += ", plus the " + w.many + " moved in (" + str(movedIn) + "), minus the " + w.many + " moved out (" +
             str(movedOut) + ")";
    }
    return r + ".";
}

} // namespace

CheckedBatchUpdate::CheckedBatchUpdate(BatchUpdate update, const std::vector<std::size_t>& oldCounts,
                                       const std::vector<std::size_t>& newCounts, BatchUpdateEntries entries)
    : update_(std::move(update)) {
    const BatchUpdate& u = update_;
    const Wording w = wordingFor(entries);
    const std::size_t oldSections = oldCounts.size(), newSections = newCounts.size();

    // Sections.
    std::set<std::size_t> movedFrom, movedTo;
    for (const auto& [from, to] : u.movedSections) {
        if (from >= oldSections || to >= newSections) {
            raiseUpdateError("attempt to move section " + str(from) + " to " + str(to) + ", but there are " + str(oldSections) +
                  " sections before the update and " + str(newSections) + " after it");
        }
        movedFrom.insert(from);
        movedTo.insert(to);
    }
    for (std::size_t s : u.deletedSections) {
        if (s >= oldSections) {
            raiseUpdateError("attempt to delete section " + str(s) + ", but there are only " + str(oldSections) +
                  " sections before the update");
        }
    }
    for (std::size_t s : u.insertedSections) {
        if (s >= newSections) {
            raiseUpdateError("attempt to insert section " + str(s) + ", but there are only " + str(newSections) +
                  " sections after the update");
        }
    }
    // Both sides only add, because subtracting unsigned counts could wrap below zero. With 3
    // sections before, 1 deleted and 2 inserted, 4 must remain: 4 + 1 equals 3 + 2. Moves do not
    // change the total.
    if (newSections + u.deletedSections.size() != oldSections + u.insertedSections.size()) {
        raiseUpdateError("Invalid update: invalid number of sections. The number of sections after the update (" +
              str(newSections) + ") must equal the number before the update (" + str(oldSections) +
              "), plus the sections inserted (" + str(u.insertedSections.size()) + "), minus the sections deleted (" +
              str(u.deletedSections.size()) + ").");
    }
    // Moved sections go where they are sent; the others keep their order in the places left free.
    oldToNew_.assign(oldSections, std::nullopt);
    for (const auto& [from, to] : u.movedSections) {
        oldToNew_[from] = to;
    }
    // Here s walks the old sections and t the new places, skipping those taken by insertions and
    // moves. With 4 sections, section 1 deleted and a new one inserted at 0, old 0 goes to 1, 2
    // stays at 2 and 3 at 3.
    for (std::size_t s = 0, t = 0; s < oldSections; ++s) {
        if (u.deletedSections.count(s) || movedFrom.count(s)) {
            continue;
        }
        while (u.insertedSections.count(t) || movedTo.count(t)) {
            ++t;
        }
        oldToNew_[s] = t++;
    }

    // Entries.
    const auto countBefore = [&](std::size_t s) { return s < oldSections ? oldCounts[s] : 0; };
    // As before the update, a section out of range counts as having no entries, so the row checks
    // below refuse it without reading past the vector.
    const auto countAfter = [&](std::size_t s) { return s < newSections ? newCounts[s] : 0; };
    for (const IndexPath& p : u.deletedIndexPaths) {
        if (p.row >= countBefore(p.section)) {
            raiseUpdateError("attempt to delete " + w.one + " " + str(p.row) + " from section " + str(p.section) + w.beforeWhich +
                  "which contains only " + str(countBefore(p.section)) + " " + w.many + " before the update");
        }
        if (!deleted_.insert(p).second) {
            raiseUpdateError("attempt to delete " + w.one + " " + str(p.row) + " from section " + str(p.section) +
                  " more than once");
        }
    }
    for (const IndexPath& p : u.insertedIndexPaths) {
        if (p.row >= countAfter(p.section)) {
            raiseUpdateError("attempt to insert " + w.one + " " + str(p.row) + " into section " + str(p.section) +
                  ", but there are only " + str(countAfter(p.section)) + " " + w.many + " in " +
                  (w.namesInsertedSection ? "section " + str(p.section) : std::string("that section")) +
                  " after the update");
        }
        if (!inserted_.insert(p).second) {
            raiseUpdateError("attempt to insert " + w.one + " " + str(p.row) + " into section " + str(p.section) +
                  " more than once");
        }
    }
    for (const auto& [from, to] : u.movedIndexPaths) {
        if (from.row >= countBefore(from.section) || to.row >= countAfter(to.section)) {
            raiseUpdateError("attempt to move " + w.one + " " + str(from.row) + " of section " + str(from.section) + " to " +
                  w.one + " " + str(to.row) + " of section " + str(to.section) + ", which does not exist");
        }
        // An entry that was both deleted and moved would leave its section twice in the balance
        // below.
        if (deleted_.count(from)) {
            raiseUpdateError("attempt to delete and move " + w.one + " " + str(from.row) + " of section " + str(from.section));
        }
    }
    for (const IndexPath& p : u.reloadedIndexPaths) {
        if (p.row >= countBefore(p.section)) {
            raiseUpdateError("attempt to reload " + w.one + " " + str(p.row) + " of section " + str(p.section) +
                  ", which does not exist before the update");
        }
        // Repeated reloads are accepted and kept once, as they do not change a count.
        reloaded_.insert(p);
    }
    // Each section that stays (and is not reloaded whole) has its count before, plus what arrives, less what goes.
    for (std::size_t s = 0; s < oldSections; ++s) {
        // A section reloaded whole may change its count freely, and a deleted one has no new count
        // to compare.
        if (!oldToNew_[s] || u.reloadedSections.count(s)) {
            continue;
        }
        const std::size_t t = *oldToNew_[s];
        std::size_t ins = 0, del = 0, in = 0, out = 0;
        for (const auto& p : inserted_) {
            ins += p.section == t;
        }
        for (const auto& p : deleted_) {
            del += p.section == s;
        }
        // A move within the same section counts neither as in nor as out, since it leaves the
        // number of entries unchanged.
        for (const auto& [from, to] : u.movedIndexPaths) {
            in += to.section == t && from.section != s;
            out += from.section == s && to.section != t;
        }
        // For example, 5 entries with 1 deleted, 2 inserted and 1 moved in must become 7: 7 + 1 +
        // 0 equals 5 + 2 + 1.
        if (newCounts[t] + del + out != oldCounts[s] + ins + in) {
            raiseUpdateError(mismatchReason(w, t, newCounts[t], oldCounts[s], ins, del, in, out));
        }
    }
}

std::optional<IndexPath> CheckedBatchUpdate::indexPathAfterUpdate(const IndexPath& p) const {
    const BatchUpdate& u = update_;
    if (p.section >= oldToNew_.size() || !oldToNew_[p.section] || u.reloadedSections.count(p.section) ||
        deleted_.count(p) || reloaded_.count(p)) {
        return std::nullopt;
    }
    // A move's destination is already a place after the update, so it is returned without any
    // shifting.
    for (const auto& [from, to] : u.movedIndexPaths) {
        if (from == p) {
            return to;
        }
    }
    // Its index less the entries that left the section before it, plus those that arrive at or before where it
    // then stands.
    const std::size_t t = *oldToNew_[p.section];
    std::size_t r = p.row;
    for (const auto& q : deleted_) {
        r -= q.section == p.section && q.row < p.row;
    }
    // Moves within the section are taken out here too and come back as arrivals below. No entry is
    // both deleted and moved, so the two loops never subtract for the same one.
    for (const auto& [from, to] : u.movedIndexPaths) {
        r -= from.section == p.section && from.row < p.row;
    }
    std::vector<std::size_t> arrivals;
    for (const auto& q : inserted_) {
        if (q.section == t) {
            arrivals.push_back(q.row);
        }
    }
    for (const auto& [from, to] : u.movedIndexPaths) {
        if (to.section == t) {
            arrivals.push_back(to.row);
        }
    }
    // Ascending order matters, as each arrival can push the row onto the next one. For row 4 with
    // row 1 deleted and insertions at 0 and 4, r starts at 3, becomes 4 and then 5. Taken in the
    // order 4, 0 it would stop at 4, the place of an inserted entry.
    std::sort(arrivals.begin(), arrivals.end());
    for (std::size_t a : arrivals) {
        if (a <= r) {
            ++r;
        }
    }
    return IndexPath{t, r};
}

std::vector<IndexPath> CheckedBatchUpdate::indexPathsAfterUpdate(const std::vector<IndexPath>& paths) const {
    std::vector<IndexPath> out;
    for (const auto& p : paths) {
        // Entries without a new place are dropped, so the result can be shorter than the input and
        // positions in the two need not match.
        if (auto q = indexPathAfterUpdate(p)) {
            out.push_back(*q);
        }
    }
    return out;
}

} // namespace ui
