// A set read through a command (--from): each volume a reader needs, data or
// recovery, is the standard output of the user's command, run by /bin/sh -c
// with FILE set to the volume's name as it would be on disk (the directory as
// typed, the upper-case name). The command writes an unnamed work file in
// TemporaryDirectory, its standard output, which the reader then reads in
// place of the volume's file (SubstituteOf): a pipe can neither be measured
// nor sought, and the walk does both. A command that fails gives no volume:
// the volume is missing.
//
// A volume is fetched the first time it is asked for, or started ahead while
// the walk reads the one before it (FetchMemberAhead), and kept until the
// reader gives it back (ReleaseFetchedBefore), so that the walk holds the
// volume it reads and the one after it, and nothing of the set outlives the
// run: the work files have no names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

// Whether the volumes come from a command.
bool FromCommand();

// The member fetched, or nullptr where its command failed: 's' for a data
// volume, 'r' for a recovery volume, at `path` as VolumePath or
// RecoveryVolumePath gives it, with FILE set to `file` (FetchSetMember,
// volume/sequence.h, gives both). The command runs the first time a member
// is asked for, and again once the member has been given back; one that
// failed is not run again.
Stream* FetchMember(char kind, int32_t number, const std::string& path, const std::string& file);
// Starts the member's command, where it is not held, running or missing,
// and goes on without waiting: FetchMember, or anything that asks of the
// member, waits for it. For a volume the walk will read whatever comes, as
// the one a stored record runs on into.
void FetchMemberAhead(char kind, int32_t number, const std::string& path, const std::string& file);
// Whether the member was fetched and is held, without running anything.
bool MemberHeld(char kind, int32_t number);
// The member's work file where it is held, else nullptr; runs nothing.
Stream* HeldMember(char kind, int32_t number);
// Whether the member's command ran and failed, and it was not fetched since.
bool MemberMissing(char kind, int32_t number);

// Gives back the work files of the data volumes before `number`; with
// `recovery`, those of every recovery volume too.
void ReleaseFetchedBefore(int32_t number, bool recovery);

// Gives back the work file of data volume `number`.
void ReleaseFetched(int32_t number);

// The numbers of the data volumes held, ascending.
std::vector<int32_t> HeldVolumes();

// Reading without a recovery index, the set's last volume is not known: a
// volume's command that fails may be a gap or the end. The walk looks this
// many volumes past a gap before it takes the set to end there.
constexpr int32_t FETCH_LOOK_AHEAD = 8;
// The last data volume the set has, where a recovery index says so (its n - 1);
// -1 where nothing says.
void SetFetchedLastVolume(int32_t last);
int32_t FetchedLastVolume();

// The Linux path a reader opens for `path`, a member's path as VolumePath or
// RecoveryVolumePath gives it: the work file of a member held, else its
// file as HostPath finds it.
std::string MemberHostPath(const std::string& path);
// Whether `path` names a member held.
bool PathHeld(const std::string& path);
