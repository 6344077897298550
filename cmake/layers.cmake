# The layers of the program: one library per folder of src/, and the folders
# each may use. Code in a folder includes headers of its own folder and of the
# folders named for it, and nothing else; its library links the libraries of
# the same folders. The program's entry, src/main.cpp, stands above them all
# and may use every folder. A unit test beside the code may use the test
# helpers of tests/support/ as well.
#
# cli/ holds the records every command works from (Options, the FileSpecList)
# with their parser, FatalError, the spinner and the screens: it stands just
# above the platform. The volume sequence reads the options and
# the set's FileSpec, and the bit input opens the next volume by itself, so
# volume/ stands above cli/ and codec/ above volume/. recovery/ computes, checks
# and rebuilds the recovery volumes of a set, for chop and the readers.
set(SUNDRA_LAYERS platform cli volume codec recovery chop reader)
set(SUNDRA_LAYER_USES_platform "")
set(SUNDRA_LAYER_USES_cli platform)
set(SUNDRA_LAYER_USES_volume cli platform)
set(SUNDRA_LAYER_USES_codec volume cli platform)
set(SUNDRA_LAYER_USES_recovery codec volume cli platform)
set(SUNDRA_LAYER_USES_chop recovery codec volume cli platform)
set(SUNDRA_LAYER_USES_reader recovery codec volume cli platform)
