# The headers write their comments with //; Doxygen takes /// (and ///< after a member) as documentation.
s|^\( *\)// |\1/// |
s|\([;,{]\) *// |\1 ///< |
