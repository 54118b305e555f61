console.log("<script>not a tag</script>");
export const answer = 42;
