# The layers (common, platform -> serial, sim -> protocol -> app, cli) are
# checked by the compiler: a library exposes only its own folder, through a
# folder of the build tree that holds one link, <dir> -> the sources' <dir>. A
# target thus sees the headers of what it links and nothing else, and every
# include keeps its "dir/file.h" form.

# The folder holding the link for dir, made at configure time, in out_var.
function(t42rm_header_root dir out_var)
  set(root ${PROJECT_BINARY_DIR}/include/${dir})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# target's public headers: those of the folder dir.
function(t42rm_public_headers target dir)
  t42rm_header_root(${dir} root)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
