SELECT a.id, 'it''s' AS s, "Q" FROM t a -- c
WHERE x >= 1.5e3 /* b */ AND y IN (?, :n, $1) ORDER BY 1;