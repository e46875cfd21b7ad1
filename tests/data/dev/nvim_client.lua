-- A real editor as the language server's client: opens a broken file,
-- waits for diagnostics, fixes it, formats it and lists its symbols.
-- Writes one line per finding to $OUT_FILE.
local exe = os.getenv("VELTH_EXE")
local out = {}
vim.cmd("edit " .. vim.fn.fnameescape(os.getenv("VL_FILE")))
local buf = vim.api.nvim_get_current_buf()
local id = vim.lsp.start_client({ cmd = { exe, "lsp" }, name = "velth", root_dir = vim.fn.getcwd() })
vim.lsp.buf_attach_client(buf, id)
local got = vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
local first = vim.diagnostic.get(buf)[1]
table.insert(out, "diagnostics " .. tostring(got) .. " line " .. (first and first.lnum or -1))
vim.api.nvim_buf_set_lines(buf, 0, -1, false, { "fn area(w, h) {", "        return w * h", "}", "let total = 3" })
table.insert(out, "cleared " .. tostring(vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 20)))
local params = { textDocument = { uri = vim.uri_from_bufnr(buf) }, options = { tabSize = 2, insertSpaces = true } }
local res = vim.lsp.buf_request_sync(buf, "textDocument/formatting", params, 5000)
for _, r in pairs(res or {}) do
  if r.result then vim.lsp.util.apply_text_edits(r.result, buf, "utf-16") end
end
table.insert(out, "formatted " .. table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), "|"))
local syms = vim.lsp.buf_request_sync(buf, "textDocument/documentSymbol", { textDocument = params.textDocument }, 5000)
for _, r in pairs(syms or {}) do
  for _, s in ipairs(r.result or {}) do table.insert(out, "symbol " .. s.name .. " " .. s.kind) end
end
vim.lsp.stop_client(id)
table.insert(out, "stopped " .. tostring(vim.wait(10000, function() return vim.lsp.client_is_stopped(id) end, 20)))
vim.fn.writefile(out, os.getenv("OUT_FILE"))
vim.cmd("qa!")
