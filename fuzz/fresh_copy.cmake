# cmake -DFROM=DIR -DTO=DIR -P fresh_copy.cmake: TO becomes a copy of FROM and nothing else, so a
# short fuzz run starts from the seed corpus alone and writes what it finds into the build tree.
file(REMOVE_RECURSE ${TO})
file(MAKE_DIRECTORY ${TO})
file(GLOB seeds LIST_DIRECTORIES false ${FROM}/*)
file(COPY ${seeds} DESTINATION ${TO})
