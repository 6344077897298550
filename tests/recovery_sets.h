// The recovery volumes of a set, computed here from its data volumes with a
// plain GF(2^8), so that the tests do not lean on the program's own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file name of recovery volume `row` of a set: RecoveryFile("SET", 1) is "SET.R01".
std::string RecoveryFile(const std::string& set, size_t row);

// The k recovery volumes of the data volumes `data`, in row order.
std::vector<std::string> RecoveryVolumes(const std::vector<std::string>& data, int k);

// The block size the recovery volumes of these data volumes take.
size_t RecoveryBlockSize(const std::vector<std::string>& data, int k);

// The length of the index at the head of each recovery volume.
size_t RecoveryIndexSize(const std::vector<std::string>& data, int k);

// An index alone, whole and with a CRC that holds, for data volumes of the
// `lengths` given, whatever their bytes: the volume and block CRCs are 0, the
// block size `block_size` and the volume's row `row` of k.
std::string RecoveryIndexClaiming(const std::vector<uint64_t>& lengths, int k, int row, uint32_t block_size);
